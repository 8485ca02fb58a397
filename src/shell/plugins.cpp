/*
 * Builds the shell plug-ins the app registers, in this order: updater, deep-link, dialog, opener,
 * os, fs, process, macOS permissions, log, then the shell core's window, path and app plug-ins.
 * The opener and file system plug-ins each get a scope check.
 */
#include "shell/plugins.hpp"

#include <string_view>

#include "context/access.hpp"
#include "platform/appshell/plugins/app_info.hpp"
#include "platform/appshell/plugins/deep_link.hpp"
#include "platform/appshell/plugins/dialog.hpp"
#include "platform/appshell/plugins/fs.hpp"
#include "platform/appshell/plugins/log.hpp"
#include "platform/appshell/plugins/macos_permissions.hpp"
#include "platform/appshell/plugins/opener.hpp"
#include "platform/appshell/plugins/os.hpp"
#include "platform/appshell/plugins/path.hpp"
#include "platform/appshell/plugins/process.hpp"
#include "platform/appshell/plugins/updater/updater.hpp"
#include "platform/appshell/plugins/window.hpp"

namespace tesmors {

std::vector<std::shared_ptr<appshell::Plugin>> make_plugins() {
    using namespace appshell::plugins;
    std::vector<std::shared_ptr<appshell::Plugin>> out;
    UpdaterOptions updater;
    // The local build trusts the local stack's own CA for its update server.
    if (std::string_view(TESMORS_UPDATER_CA_FILE).size() > 0) updater.ca_file = TESMORS_UPDATER_CA_FILE;
    out.push_back(std::make_shared<UpdaterPlugin>(updater));
    out.push_back(std::make_shared<DeepLinkPlugin>());
    out.push_back(std::make_shared<DialogPlugin>());
    // Every URL the opener is asked to open goes through url_open_scope_allows, and every file
    // system path through fs_scope_allows.
    out.push_back(std::make_shared<OpenerPlugin>([](std::string_view url) { return url_open_scope_allows(url); }));
    out.push_back(std::make_shared<OsPlugin>());
    out.push_back(std::make_shared<FsPlugin>([](const std::filesystem::path& p) { return fs_scope_allows(p); }));
    out.push_back(std::make_shared<ProcessPlugin>());
    out.push_back(std::make_shared<MacosPermissionsPlugin>());

    LogOptions log;
    // Logs go to a tesmors_logs log directory, to standard output and to the webview, at level
    // Info, with local-time stamps.
    log.targets = {{LogTarget::Kind::LogDir, "tesmors_logs", {}},
                   {LogTarget::Kind::Stdout, {}, {}},
                   {LogTarget::Kind::Webview, {}, {}}};
    log.level = appshell::log::Level::Info;
    log.local_time = true;
    out.push_back(std::make_shared<LogPlugin>(log));

    // Parts of the shell's own core.
    out.push_back(std::make_shared<WindowPlugin>());
    out.push_back(std::make_shared<PathPlugin>());
    out.push_back(std::make_shared<AppPlugin>());
    return out;
}

}  // namespace tesmors
