#include "shell/plugins.hpp"

#include "platform/appshell/plugins/event.hpp"
#include "platform/appshell/plugins/log.hpp"

namespace tesmors {

std::vector<std::shared_ptr<appshell::Plugin>> make_plugins() {
    using appshell::plugins::LogOptions;
    using appshell::plugins::LogTarget;
    using appshell::plugins::PendingPlugin;
    std::vector<std::shared_ptr<appshell::Plugin>> out;
    out.push_back(std::make_shared<PendingPlugin>("updater"));
    out.push_back(std::make_shared<PendingPlugin>("deep-link"));
    out.push_back(std::make_shared<PendingPlugin>("dialog"));
    out.push_back(std::make_shared<PendingPlugin>("opener"));
    out.push_back(std::make_shared<PendingPlugin>("os"));
    out.push_back(std::make_shared<PendingPlugin>("fs"));
    out.push_back(std::make_shared<PendingPlugin>("process"));
    out.push_back(std::make_shared<PendingPlugin>("macos-permissions"));

    LogOptions log;
    log.targets = {{LogTarget::Kind::LogDir, "tesmors_logs", {}}, {LogTarget::Kind::Stdout, {}, {}}, {LogTarget::Kind::Webview, {}, {}}};
    log.level = appshell::log::Level::Info;
    log.local_time = true;
    out.push_back(std::make_shared<appshell::plugins::LogPlugin>(log));
    return out;
}

}  // namespace tesmors
