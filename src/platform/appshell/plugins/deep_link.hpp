#pragma once
// URLs of the app's schemes that the system opens: each opening is delivered to the app as the
// event "deep-link://new-url" with the JSON array of its URLs; the last one is kept for pages.
// The links the app hands on to one window's page are kept until that page takes them.
#include <deque>
#include <map>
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

    // Sends `url` to the page of the window `label` as `event` (its payload the URL), and keeps it
    // until that page takes it: a page that did not listen yet (it was loading, or the link
    // started the app) takes it once it does. Only the newest kKeptLinks are kept.
    void hand_to_page(const std::string& label, const std::string& event, const std::string& url);
    // The links kept for the window `label`, oldest first, which no page is given again.
    std::vector<std::string> take(const std::string& label);
    static constexpr std::size_t kKeptLinks = 8;

private:
    const AppHandle* app_ = nullptr;
    std::vector<std::string> schemes_;
    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> current_;
    std::map<std::string, std::deque<std::string>> kept_;
};

}  // namespace appshell::plugins
