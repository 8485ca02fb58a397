/*
 * Answers a page's questions about the host: fixed strings for platform, family and executable
 * extension, and values read from uname, /etc/os-release and the locale environment variables,
 * each worked out afresh on every call.
 */
#include "platform/appshell/plugins/os.hpp"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>

namespace appshell::plugins {

namespace os_info {

std::string arch() {
    utsname u{};
    if (uname(&u) != 0) return "unknown";
    std::string m = u.machine;
    // Folds other spellings of the same machine into one name, so "amd64" and "x86_64" both report
    // "x86_64"; unknown machines pass through unchanged.
    if (m == "amd64") return "x86_64";
    if (m == "arm64") return "aarch64";
    if (m == "i686" || m == "i586" || m == "i486") return "x86";
    return m;
}

std::string version() {
    std::ifstream f("/etc/os-release");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("VERSION_ID=", 0) != 0) continue;
        // Drops the 11-character key prefix; a value quoted as "22.04" or '22.04' loses its
        // matching quotes, and an empty value keeps the search going.
        std::string v = line.substr(11);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        if (!v.empty()) return v;
    }
    utsname u{};
    return uname(&u) == 0 ? std::string(u.release) : "unknown";
}

std::optional<std::string> locale_tag(std::string_view s) {
    // language[_territory][.codeset][@modifier]
    s = s.substr(0, s.find_first_of(".@"));
    // For example "en_US.UTF-8" becomes "en-US", while "C.UTF-8" is cut to "C" and yields nullopt.
    if (s.empty() || s == "C" || s == "POSIX") return std::nullopt;
    std::string tag(s);
    for (auto& c : tag)
        if (c == '_') c = '-';
    return tag;
}

std::optional<std::string> locale() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(var); v && *v) return locale_tag(v);
    return std::nullopt;
}

}  // namespace os_info

bool OsPlugin::handle(std::string_view command, Invoke& inv) {
    if (command == "platform" || command == "os_type")
        inv.resolver.resolve("linux");
    else if (command == "family")
        inv.resolver.resolve("unix");
    else if (command == "arch")
        inv.resolver.resolve(os_info::arch());
    else if (command == "version")
        inv.resolver.resolve(os_info::version());
    else if (command == "exe_extension")
        inv.resolver.resolve("");
    else if (command == "locale") {
        auto l = os_info::locale();
        inv.resolver.resolve(l ? json(*l) : json(nullptr));
    } else
        return false;
    return true;
}

}  // namespace appshell::plugins
