#pragma once
// Opens addresses with the system's default handler, within the app's URL scope; its page
// script sends foreign links that ask for a new window to the system browser.
#include <functional>
#include <string>
#include <string_view>

#include "platform/appshell/app.hpp"

namespace appshell::plugins {

class OpenerPlugin : public Plugin {
public:
    using ScopeCheck = std::function<bool(std::string_view url)>;
    using Launcher = std::function<ShellStatus(const std::string& url)>;
    explicit OpenerPlugin(ScopeCheck allows, Launcher launch = default_launcher())
        : allows_(std::move(allows)), launch_(std::move(launch)) {}
    std::string name() const override { return "opener"; }
    bool handle(std::string_view command, Invoke& invoke) override;

    // The desktop's default application for the URL's scheme (GIO).
    static Launcher default_launcher();

private:
    ScopeCheck allows_;
    Launcher launch_;
};

}  // namespace appshell::plugins
