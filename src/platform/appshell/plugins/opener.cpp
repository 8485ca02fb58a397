#include "platform/appshell/plugins/opener.hpp"

#include <gio/gio.h>

#include "platform/appshell/plugins/args.hpp"

namespace appshell::plugins {

OpenerPlugin::Launcher OpenerPlugin::default_launcher() {
    return [](const std::string& url) -> ShellStatus {
        GError* err = nullptr;
        if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) return tesmors::ok_status();
        std::string text = err ? err->message : "the URL could not be opened";
        if (err) g_error_free(err);
        return ShellError("Failed to open " + url + ": " + text);
    };
}

bool OpenerPlugin::handle(std::string_view command, Invoke& inv) {
    if (command != "open_url") return false;
    auto url = args::string(inv, "url");
    if (!url) return true;
    // Only the default handler is used; naming another program is not offered to pages. An
    // empty name means none, as the settings page sends it.
    if (const json* with = args::field(inv, "with");
        with && !(with->is_string() && with->get_ref<const std::string&>().empty())) {
        inv.resolver.reject("Opening a URL with a named program is not allowed");
        return true;
    }
    if (!allows_ || !allows_(*url)) {
        inv.resolver.reject("Not allowed to open url " + *url);
        return true;
    }
    args::answer(inv, launch_(*url));
    return true;
}

}  // namespace appshell::plugins
