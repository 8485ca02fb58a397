/*
 * Provides the path commands for pages: string arithmetic over '/'-separated paths that never
 * touches the file system, except that resolve is handed the working directory, plus the app's own
 * folders looked up by name through paths. PathPlugin::handle reads each command's arguments,
 * rejects malformed ones, and answers with the result of one path_text function.
 */
#include "platform/appshell/plugins/path.hpp"

#include "platform/appshell/paths.hpp"
#include "platform/appshell/plugins/args.hpp"

namespace appshell::plugins {

namespace path_text {

namespace {
// Splits on '/' and drops empty segments, so "/a//b/" gives "a" and "b"; the loop runs once past
// the last slash to pick up the final segment.
std::vector<std::string_view> split(std::string_view p) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= p.size()) {
        auto slash = p.find('/', start);
        if (slash == std::string_view::npos) slash = p.size();
        if (slash > start) out.push_back(p.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}
}  // namespace

std::string normalize(std::string_view p) {
    if (p.empty()) return ".";
    const bool absolute = p.front() == '/';
    const bool trailing = p.back() == '/';
    std::vector<std::string_view> out;
    // Trace of "a/./b/../../../c/": a is kept, . skipped, b kept then popped, a popped, and with
    // nothing left the relative path keeps "..", then c is added, giving "../c/".
    for (auto seg : split(p)) {
        if (seg == ".") continue;
        if (seg == "..") {
            if (!out.empty() && out.back() != "..")
                out.pop_back();
            else if (!absolute)
                out.push_back(seg);
            continue;
        }
        out.push_back(seg);
    }
    std::string r = absolute ? "/" : "";
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i) r += '/';
        r += out[i];
    }
    // Nothing left means the path collapsed: "/" when absolute, otherwise "./" or "." depending on
    // the trailing slash.
    if (r.empty()) return absolute ? "/" : (trailing ? "./" : ".");
    if (trailing && r != "/") r += '/';
    return r;
}

std::string join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& s : parts) {
        // Empty parts are skipped and the result is normalised, so an empty list or only empty
        // parts give ".".
        if (s.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += s;
    }
    return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, const std::string& cwd) {
    std::string acc;
    // Walks from the last part backwards, prepending each, and stops once the text starts with
    // '/': ["/a", "b", "/c", "d"] stops at "/c/d".
    for (auto it = parts.rbegin(); it != parts.rend() && (acc.empty() || acc.front() != '/'); ++it) {
        if (it->empty()) continue;
        acc = acc.empty() ? *it : *it + "/" + acc;
    }
    // With no absolute part the working directory is put in front.
    if (acc.empty() || acc.front() != '/') acc = cwd + (acc.empty() ? "" : "/" + acc);
    std::string r = normalize(acc);
    // Unlike normalize, a trailing slash is dropped, except on the root itself.
    if (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

std::string dirname(std::string_view p) {
    if (p.empty()) return ".";
    std::size_t end = p.size();
    while (end > 1 && p[end - 1] == '/') --end;
    // Trailing slashes are ignored first, so "/a/b//" finds the slash before "b" and returns "/a";
    // a path of only slashes keeps one character and gives "/".
    auto slash = p.substr(0, end).rfind('/');
    if (slash == std::string_view::npos) return ".";
    while (slash > 0 && p[slash - 1] == '/') --slash;
    // Runs of slashes before the last part are trimmed too, so "//x" gives "/".
    return slash == 0 ? "/" : std::string(p.substr(0, slash));
}

std::string basename(std::string_view p, std::string_view ext) {
    std::size_t end = p.size();
    while (end > 0 && p[end - 1] == '/') --end;
    auto start = p.substr(0, end).rfind('/');
    std::string base(p.substr(start == std::string_view::npos ? 0 : start + 1,
                              end - (start == std::string_view::npos ? 0 : start + 1)));
    // The suffix is removed only when the name is longer than it, so basename(".txt", ".txt")
    // stays ".txt".
    if (!ext.empty() && base.size() > ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0)
        base.resize(base.size() - ext.size());
    return base;
}

std::string extname(std::string_view p) {
    const std::string base = basename(p);
    const auto dot = base.rfind('.');
    // A dot at position 0 marks a hidden name, not an extension: ".bashrc" gives "" while
    // "a.tar.gz" gives ".gz".
    if (dot == std::string::npos || dot == 0) return "";
    return base.substr(dot);
}

}  // namespace path_text

std::optional<std::filesystem::path> app_directory(std::string_view name, std::string_view id) {
    if (name == "AppData" || name == "AppLocalData") return paths::app_data_dir(id);
    if (name == "AppConfig") return paths::app_config_dir(id);
    if (name == "AppCache") return paths::app_cache_dir(id);
    if (name == "AppLog") return paths::app_log_dir(id);
    return std::nullopt;
}

namespace {

// A missing field, a non-array value or any non-string element rejects the whole call; an empty
// array is accepted.
std::optional<std::vector<std::string>> string_list(Invoke& inv, const char* key) {
    const json* v = args::field(inv, key);
    if (!v || !v->is_array()) {
        args::reject_arg(inv, key, "expected an array of strings");
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (const auto& x : *v) {
        if (!x.is_string()) {
            args::reject_arg(inv, key, "expected an array of strings");
            return std::nullopt;
        }
        out.push_back(x.get<std::string>());
    }
    return out;
}

}  // namespace

bool PathPlugin::handle(std::string_view command, Invoke& inv) {
    using namespace path_text;
    if (command == "resolve_directory") {
        auto dir = args::string(inv, "directory");
        if (!dir) return true;
        auto extra = args::optional_string(inv, "path");
        if (!extra) return true;
        // An unknown directory name yields nullopt and is rejected just below.
        auto base = app_directory(*dir, inv.app->context().identifier);
        if (!base) {
            inv.resolver.reject("unknown path: " + *dir);
            return true;
        }
        // An empty path answers the folder itself, without normalising it.
        inv.resolver.resolve(extra->empty() ? base->string() : join({base->string(), *extra}));
        return true;
    }
    if (command == "join" || command == "resolve") {
        auto parts = string_list(inv, "paths");
        if (!parts) return true;
        if (command == "join")
            inv.resolver.resolve(join(*parts));
        else {
            std::error_code ec;
            // current_path reports failure through ec instead of throwing, and then gives an empty
            // working directory.
            inv.resolver.resolve(resolve(*parts, std::filesystem::current_path(ec).string()));
        }
        return true;
    }
    if (command == "basename" || command == "dirname" || command == "extname" || command == "normalize" ||
        command == "is_absolute") {
        auto p = args::string(inv, "path");
        if (!p) return true;
        if (command == "basename") {
            auto ext = args::optional_string(inv, "ext");
            if (ext) inv.resolver.resolve(basename(*p, *ext));
        } else if (command == "dirname")
            inv.resolver.resolve(dirname(*p));
        else if (command == "extname")
            inv.resolver.resolve(extname(*p));
        else if (command == "normalize")
            inv.resolver.resolve(normalize(*p));
        else
            inv.resolver.resolve(!p->empty() && p->front() == '/');
        return true;
    }
    // Returning false tells the caller that this plugin does not know the command.
    return false;
}

}  // namespace appshell::plugins
