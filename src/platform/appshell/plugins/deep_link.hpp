#pragma once
// URLs of the app's schemes that the system opens: each opening is delivered to the app as the
// event "deep-link://new-url" with the JSON array of its URLs; the last one is kept for pages.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/appshell/app.hpp"

namespace appshell::plugins {

inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

class DeepLinkPlugin : public Plugin {
public:
    std::string name() const override { return "deep-link"; }
    void setup(const AppHandle& app) override;
    bool handle(std::string_view command, Invoke& invoke) override;

    // The schemes of the plug-in settings ("deep-link": {"desktop": {"schemes": [...]}}).
    static std::vector<std::string> configured_schemes(const Context& context);
    // The URIs of one opening; those of other schemes are dropped.
    void open_urls(const std::vector<std::string>& uris) override;
    std::optional<std::vector<std::string>> current() const;

private:
    const AppHandle* app_ = nullptr;
    std::vector<std::string> schemes_;
    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> current_;
};

}  // namespace appshell::plugins
