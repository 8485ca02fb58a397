/*
 * Builds the app's permission model and answers access questions against it. Fixed manifests give
 * each plug-in allow- and deny- permissions plus named sets. resolve_grants expands a capability
 * list through those sets into a table keyed "plugin:<name>|<command>", and a deny reached
 * anywhere removes its key. access_tables builds the manifests, grant table and file and URL
 * scopes once, on first use, and later queries read that copy. GrantAuthority::allowed checks a
 * command key against a window label, while the scope functions test paths and URLs against allow
 * and deny pattern lists, with $VARIABLE folders resolved by resolve_path_variable.
 */
#include "context/access.hpp"

#include <glib.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "common/glob.hpp"
#include "platform/appshell/paths.hpp"

namespace tesmors {

namespace fs = std::filesystem;

namespace {

// Passed to every app folder lookup in resolve_path_variable, so all $APP* variables resolve under
// the same application identifier.
constexpr std::string_view kIdentifier = TESMORS_APP_ID;

using Commands = std::vector<std::string>;

// Command names use underscores, permission identifiers hyphens: "toggle_maximize" becomes
// "toggle-maximize". The string is taken by value and the copy is edited.
std::string hyphenated(std::string s) {
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
}

// allow-/deny- permissions for every command, a `default` set, and any further sets.
PermissionManifest plugin_manifest(std::string plugin, const Commands& commands, const Commands& defaults,
                                   std::vector<std::pair<std::string, Commands>> more_sets = {}) {
    PermissionManifest m;
    m.plugin = std::move(plugin);
    // Each command yields a pair of permissions, one naming it in the allow list and one in the
    // deny list, so "close" gives "allow-close" and "deny-close".
    for (const auto& c : commands) {
        m.permissions.push_back({"allow-" + hyphenated(c), {c}, {}, {}});
        m.permissions.push_back({"deny-" + hyphenated(c), {}, {c}, {}});
    }
    // Set members are bare "allow-..." ids with no plug-in prefix, which expand resolves inside
    // this same manifest; a set built here can only grant, never deny.
    auto as_set = [](std::string id, const Commands& cmds) {
        PermissionSet s{std::move(id), {}};
        for (const auto& c : cmds) s.permissions.push_back("allow-" + hyphenated(c));
        return s;
    };
    // The default set always comes first. A command outside the defaults still gets its
    // allow-/deny- pair, but it is reached only by naming that permission or through an extra set.
    m.sets.push_back(as_set("default", defaults));
    for (auto& [id, cmds] : more_sets) m.sets.push_back(as_set(id, cmds));
    return m;
}

// Takes the first list by value and appends the second, keeping order and duplicates.
Commands concat(Commands a, const Commands& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// For most plug-ins the command list is the default list plus commands that need an explicit
// allow-. For example, core:window's close is outside its default set, so app_capability grants it
// by name.
std::vector<PermissionManifest> build_manifests() {
    std::vector<PermissionManifest> out;

    const Commands app_default = {"version", "name", "appshell_version", "identifier"};
    const Commands event_default = {"listen", "unlisten", "emit", "emit_to"};
    const Commands image_default = {"new", "from_bytes", "from_path", "rgba", "size"};
    const Commands menu_default = {"new",
                                   "append",
                                   "prepend",
                                   "insert",
                                   "remove",
                                   "remove_at",
                                   "items",
                                   "get",
                                   "popup",
                                   "create_default",
                                   "set_as_app_menu",
                                   "set_as_window_menu",
                                   "set_as_windows_menu_for_nsapp",
                                   "set_as_help_menu_for_nsapp",
                                   "text",
                                   "set_text",
                                   "is_enabled",
                                   "set_enabled",
                                   "set_accelerator",
                                   "is_checked",
                                   "set_checked",
                                   "set_icon"};
    const Commands path_default = {"resolve_directory", "resolve", "normalize", "join",
                                   "dirname",           "extname", "basename",  "is_absolute"};
    const Commands resources_default = {"close"};
    const Commands tray_default = {"new",
                                   "get_by_id",
                                   "remove_by_id",
                                   "set_icon",
                                   "set_menu",
                                   "set_tooltip",
                                   "set_title",
                                   "set_visible",
                                   "set_temp_dir_path",
                                   "set_icon_as_template",
                                   "set_show_menu_on_left_click"};
    const Commands webview_default = {"get_all_webviews", "webview_position", "webview_size",
                                      "internal_toggle_devtools"};
    const Commands window_default = {"get_all_windows",    "scale_factor",
                                     "inner_position",     "outer_position",
                                     "inner_size",         "outer_size",
                                     "is_fullscreen",      "is_minimized",
                                     "is_maximized",       "is_focused",
                                     "is_decorated",       "is_resizable",
                                     "is_maximizable",     "is_minimizable",
                                     "is_closable",        "is_visible",
                                     "is_enabled",         "title",
                                     "current_monitor",    "primary_monitor",
                                     "monitor_from_point", "available_monitors",
                                     "cursor_position",    "theme",
                                     "is_always_on_top",   "internal_toggle_maximize"};

    out.push_back(plugin_manifest(
        "core:app",
        concat(app_default, {"app_show", "app_hide", "set_app_theme", "set_dock_visibility", "default_window_icon"}),
        app_default));
    out.push_back(plugin_manifest("core:event", event_default, event_default));
    out.push_back(plugin_manifest("core:image", image_default, image_default));
    out.push_back(plugin_manifest("core:menu", menu_default, menu_default));
    out.push_back(plugin_manifest("core:path", path_default, path_default));
    out.push_back(plugin_manifest("core:resources", resources_default, resources_default));
    out.push_back(plugin_manifest("core:tray", tray_default, tray_default));
    out.push_back(plugin_manifest(
        "core:webview",
        concat(webview_default,
               {"create_webview", "create_webview_window", "webview_close", "webview_show", "webview_hide",
                "set_webview_size", "set_webview_position", "set_webview_focus", "set_webview_zoom"}),
        webview_default));
    out.push_back(plugin_manifest("core:window",
                                  concat(window_default, {"create",
                                                          "close",
                                                          "destroy",
                                                          "minimize",
                                                          "unminimize",
                                                          "maximize",
                                                          "unmaximize",
                                                          "toggle_maximize",
                                                          "show",
                                                          "hide",
                                                          "set_focus",
                                                          "set_size",
                                                          "set_position",
                                                          "center",
                                                          "set_title",
                                                          "set_fullscreen",
                                                          "set_decorations",
                                                          "set_resizable",
                                                          "set_always_on_top",
                                                          "start_dragging"}),
                                  window_default));

    // The core manifest has no permissions of its own. Its default set has fully prefixed members,
    // so expanding "core:default" descends into each core:* manifest's default set.
    PermissionManifest core;
    core.plugin = "core";
    core.sets.push_back(
        {"default",
         {"core:app:default", "core:event:default", "core:image:default", "core:menu:default", "core:path:default",
          "core:resources:default", "core:tray:default", "core:webview:default", "core:window:default"}});
    // Placed at the front; find_manifest takes the first match by name, and no other manifest here
    // is named "core".
    out.insert(out.begin(), std::move(core));

    out.push_back(plugin_manifest("deep-link", {"get_current", "take", "register", "unregister", "is_registered"},
                                  {"get_current", "take"}));
    out.push_back(plugin_manifest("dialog", {"ask", "confirm", "message", "open", "save"},
                                  {"ask", "confirm", "message", "open", "save"}));

    const Commands fs_read = {"exists",
                              "fstat",
                              "lstat",
                              "open",
                              "read",
                              "read_dir",
                              "read_file",
                              "read_text_file",
                              "read_text_file_lines",
                              "read_text_file_lines_next",
                              "seek",
                              "stat"};
    const Commands fs_write = {"copy_file", "create",   "ftruncate", "mkdir",      "remove",
                               "rename",    "truncate", "write",     "write_file", "write_text_file"};
    // fs has three sets: default holds only reads, read-all adds watch and unwatch, and write-all
    // holds the writes. Granting both fs:default and fs:read-all, as app_capability does, gives a
    // key such as "plugin:fs|read" two grants, each tagged with its own entry.
    PermissionManifest fsm =
        plugin_manifest("fs", concat(concat(fs_read, fs_write), {"watch", "unwatch"}), fs_read,
                        {{"read-all", concat(fs_read, {"watch", "unwatch"})}, {"write-all", fs_write}});
    // Folder scopes, taken by a capability that wants them.
    for (const auto& [id, var] : std::vector<std::pair<std::string, std::string>>{{"audio", "$AUDIO"},
                                                                                  {"appconfig", "$APPCONFIG"},
                                                                                  {"appdata", "$APPDATA"},
                                                                                  {"applocaldata", "$APPLOCALDATA"},
                                                                                  {"appcache", "$APPCACHE"},
                                                                                  {"applog", "$APPLOG"}}) {
        fsm.permissions.push_back({"scope-" + id, {}, {}, {{{"path", var}}, {{"path", var + "/*"}}}});
        fsm.permissions.push_back({"scope-" + id + "-recursive", {}, {}, {{{"path", var}}, {{"path", var + "/**"}}}});
    }
    out.push_back(std::move(fsm));

    out.push_back(plugin_manifest("log", {"log"}, {"log"}));
    const Commands macos = {"check_accessibility_permission",    "request_accessibility_permission",
                            "check_full_disk_access_permission", "request_full_disk_access_permission",
                            "check_screen_recording_permission", "request_screen_recording_permission",
                            "check_microphone_permission",       "request_microphone_permission",
                            "check_camera_permission",           "request_camera_permission"};
    out.push_back(plugin_manifest("macos-permissions", macos, macos));
    // open_path is outside opener's default set, so it stays ungranted unless a capability names
    // opener:allow-open-path.
    out.push_back(
        plugin_manifest("opener", {"open_url", "open_path", "reveal_item_in_dir"}, {"open_url", "reveal_item_in_dir"}));
    const Commands os = {"platform", "version", "os_type", "family", "arch", "exe_extension", "locale"};
    // hostname is outside the os default set and needs os:allow-hostname.
    out.push_back(plugin_manifest("os", concat(os, {"hostname"}), os));
    out.push_back(plugin_manifest("process", {"exit", "restart"}, {"exit", "restart"}));
    const Commands updater = {"check", "download", "install", "download_and_install"};
    out.push_back(plugin_manifest("updater", updater, updater));
    return out;
}

// "core:window:allow-close" -> {"core:window", "allow-close"}
std::pair<std::string, std::string> split_identifier(std::string_view id) {
    // Splits at the last colon, so nested plug-in names keep their inner colons:
    // "core:window:allow-close" gives "core:window" and "allow-close". No colon throws; a trailing
    // colon yields an empty id, which expand then reports as unknown.
    const auto pos = id.rfind(':');
    if (pos == std::string_view::npos) throw std::runtime_error("permission without plug-in: " + std::string(id));
    return {std::string(id.substr(0, pos)), std::string(id.substr(pos + 1))};
}

// Command keys drop the "core:" prefix: "core:window" becomes "window", while "fs" is left as is.
std::string command_plugin_name(const std::string& plugin) {
    return plugin.rfind("core:", 0) == 0 ? plugin.substr(5) : plugin;
}

// Linear search returning the first manifest with exactly that name, or null.
const PermissionManifest* find_manifest(const std::vector<PermissionManifest>& ms, std::string_view plugin) {
    for (const auto& m : ms)
        if (m.plugin == plugin) return &m;
    return nullptr;
}

// Walks a permission or set id down to plain permissions, appending each with the plug-in it
// belongs to. Permissions are searched before sets, so an id naming both resolves as the
// permission. The limit allows depths 0 to 8 and also stops a set that contains itself.
void expand(const std::vector<PermissionManifest>& ms, const std::string& plugin, const std::string& id, int depth,
            std::vector<std::pair<std::string, const Permission*>>& leaves) {
    if (depth > 8) throw std::runtime_error("permission sets nest too deeply at " + plugin + ":" + id);
    const PermissionManifest* m = find_manifest(ms, plugin);
    if (!m) throw std::runtime_error("unknown plug-in " + plugin);
    for (const auto& p : m->permissions)
        if (p.identifier == id) return leaves.emplace_back(plugin, &p), void();
    for (const auto& s : m->sets) {
        if (s.identifier != id) continue;
        for (const auto& member : s.permissions) {
            // A bare member refers to the same plug-in; a prefixed one, as in the core default
            // set, may cross into another manifest.
            if (member.find(':') == std::string::npos) {
                expand(ms, plugin, member, depth + 1, leaves);
            } else {
                auto [p2, id2] = split_identifier(member);
                expand(ms, p2, id2, depth + 1, leaves);
            }
        }
        return;
    }
    // Reached when neither a permission nor a set has this id; an unknown plug-in has already
    // thrown above.
    throw std::runtime_error("unknown permission " + plugin + ":" + id);
}

// Only A–Z change; every other byte, non-ASCII included, passes through.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// "*" matches any run of characters, "/" included.
bool wildcard_match(std::string_view p, std::string_view t) {
    std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ti;
        } else if (pi < p.size() && p[pi] == t[ti]) {
            ++pi;
            ++ti;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // Trailing stars match an empty rest, so "mailto:*" admits "mailto:" itself.
    return pi == p.size();
}

// Strips every trailing slash but never empties the root: "/a/b//" becomes "/a/b", and "/" stays
// "/".
std::string without_trailing_slash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// A path pattern is a folder (literal, from a variable or absolute) followed by a glob tail.
bool path_pattern_matches(std::string_view pattern, const std::string& path, bool canonical) {
    fs::path base;
    std::string tail;
    if (!pattern.empty() && pattern.front() == '$') {
        const auto end = pattern.find('/');
        const auto var = resolve_path_variable(pattern.substr(1, end == std::string_view::npos ? end : end - 1));
        // A variable that resolves to no folder makes this pattern match nothing.
        if (!var) return false;
        base = *var;
        tail = end == std::string_view::npos ? "" : std::string(pattern.substr(end));
    } else {
        tail = std::string(pattern);
    }
    std::string prefix;
    if (!base.empty()) {
        std::error_code ec;
        // The canonical pass resolves links in the base so it compares with a canonicalized path.
        // The lexical pass only folds "." and ".." parts, as the lexically normalized path has. A
        // base that cannot be canonicalized matches nothing.
        const fs::path b = canonical ? fs::weakly_canonical(base, ec) : base.lexically_normal();
        if (ec) return false;
        prefix = without_trailing_slash(b.generic_string());
        // A base of "/" leaves an empty prefix, so the tail is matched against the whole path.
        if (prefix == "/") prefix.clear();
        if (path.compare(0, prefix.size(), prefix) != 0) return false;
        // The prefix must end at a path boundary: with base "/m", "/music/a" is rejected although
        // it starts with "/m". The glob tail sees the remainder, which starts with '/' or is
        // empty.
        if (path.size() > prefix.size() && path[prefix.size()] != '/') return false;
    }
    return tesmors::glob_match(tail, std::string_view(path).substr(prefix.size()));
}

// A path passes only if some allow pattern matches and no deny pattern does; an empty allow list
// admits nothing.
bool lists_admit(const ScopeLists& scope, const std::string& path, bool canonical) {
    auto any = [&](const std::vector<std::string>& ps) {
        return std::any_of(ps.begin(), ps.end(),
                           [&](const std::string& p) { return path_pattern_matches(p, path, canonical); });
    };
    return any(scope.allow) && !any(scope.deny);
}

}  // namespace

// The one capability given to the app's windows. Entries name either a set, such as "fs:read-all",
// or a single permission, such as "core:window:allow-close", for commands left out of a default
// set.
const std::vector<std::string>& app_capability() {
    static const std::vector<std::string> capability = {
        "core:default",
        "core:window:allow-close",
        "core:window:allow-minimize",
        "core:window:allow-toggle-maximize",
        "core:window:allow-start-dragging",
        "core:window:allow-set-fullscreen",
        "core:window:allow-set-title",
        "deep-link:default",
        "dialog:default",
        "fs:default",
        "fs:read-all",
        "fs:write-all",
        "log:default",
        "macos-permissions:default",
        "opener:default",
        "os:default",
        "process:default",
        "updater:default",
    };
    return capability;
}

// Each entry is expanded on its own. Every allowed command gets one grant per entry that reaches
// it, tagged with that entry and given the same window list. Denied commands are only collected
// here.
CommandGrantTable resolve_grants(const std::vector<PermissionManifest>& manifests,
                                 const std::vector<std::string>& capability, const std::vector<std::string>& windows) {
    CommandGrantTable table;
    std::set<std::string> denied;
    for (const auto& entry : capability) {
        auto [plugin, id] = split_identifier(entry);
        std::vector<std::pair<std::string, const Permission*>> leaves;
        expand(manifests, plugin, id, 0, leaves);
        for (const auto& [leaf_plugin, perm] : leaves) {
            const std::string prefix = "plugin:" + command_plugin_name(leaf_plugin) + "|";
            for (const auto& c : perm->allow) table[prefix + c].push_back({true, windows, {}, std::nullopt, entry});
            for (const auto& c : perm->deny) denied.insert(prefix + c);
        }
    }
    // Denies are applied after all entries, so a deny reached from any entry removes every grant
    // for that key, whatever the entries' order.
    for (const auto& key : denied) table.erase(key);
    return table;
}

const AccessTables& access_tables() {
    // A function-local static, so C++ builds it once even with concurrent callers. An exception
    // from an unknown permission leaves the call, and the next call tries again.
    static const AccessTables tables = [] {
        AccessTables t;
        t.manifests = build_manifests();
        // These window names are glob patterns that GrantAuthority::allowed matches against a
        // window label.
        t.grants = resolve_grants(t.manifests, app_capability(), {"main", "miniWindow"});
        const std::vector<std::string> audio = {"$AUDIO", "$AUDIO/*"};
        const std::vector<std::string> app = {"$APPCONFIG",    "$APPCONFIG/*",    "$APPDATA",  "$APPDATA/*",
                                              "$APPLOCALDATA", "$APPLOCALDATA/*", "$APPCACHE", "$APPCACHE/*",
                                              "$APPLOG",       "$APPLOG/*"};
        for (int i = 0; i < 3; ++i)
            t.file_access_scope.allow.insert(t.file_access_scope.allow.end(), audio.begin(), audio.end());
        for (int i = 0; i < 3; ++i)
            t.file_access_scope.allow.insert(t.file_access_scope.allow.end(), app.begin(), app.end());
        t.url_open_scope.allow = {"mailto:*", "tel:*", "http://*", "https://*"};
        return t;
    }();
    return tables;
}

// An unknown key is refused outright. Otherwise a grant counts if its local flag doesn't exclude
// this call and one of its window patterns globs the label, e.g. "main" against label "main".
bool GrantAuthority::allowed(std::string_view key, std::string_view label, bool local) const {
    const auto it = table_.find(key);
    if (it == table_.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](const Grant& g) {
        if (g.local && !local) return false;
        return std::any_of(g.windows.begin(), g.windows.end(),
                           [&](const std::string& p) { return tesmors::glob_match(p, label); });
    });
}

// Maps a variable name, without its '$', to a folder; any unlisted name gives none. APPDATA and
// APPLOCALDATA resolve to the same folder.
std::optional<fs::path> resolve_path_variable(std::string_view name) {
    namespace paths = appshell::paths;
    if (name == "APPCONFIG") return paths::app_config_dir(kIdentifier);
    if (name == "APPDATA" || name == "APPLOCALDATA") return paths::app_data_dir(kIdentifier);
    if (name == "APPCACHE") return paths::app_cache_dir(kIdentifier);
    if (name == "APPLOG") return paths::app_log_dir(kIdentifier);
    if (name == "AUDIO") {
        // The XDG music folder; without one configured the entries admit nothing.
        const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_MUSIC);
        // A disabled music folder is set to the home folder itself, which must not become readable.
        if (!dir || *dir != '/') return std::nullopt;
        // Both folders are compared in canonical form, so a link to the home folder or a music
        // folder that resolves to the root is caught too.
        std::error_code ec;
        const fs::path music = fs::weakly_canonical(dir, ec);
        const fs::path home = fs::weakly_canonical(g_get_home_dir(), ec);
        if (music == home || music == music.root_path()) return std::nullopt;
        // Returns the folder as configured, not canonical; path_pattern_matches canonicalizes it
        // when comparing with a real path.
        return fs::path(dir);
    }
    return std::nullopt;
}

bool path_scope_allows(const ScopeLists& scope, const fs::path& path) {
    // Relative paths are refused before any pattern runs.
    if (!path.is_absolute()) return false;
    // The lexical check folds ".." parts first, so "<music>/../x" is judged as a path beside the
    // music folder, not in it.
    const std::string lexical = without_trailing_slash(path.lexically_normal().generic_string());
    if (!lists_admit(scope, lexical, false)) return false;
    // A link inside an admitted folder must not lead out of the scope.
    std::error_code ec;
    // symlink_status doesn't follow links, so a dangling link counts as existing and fails at
    // canonical below. A path that doesn't exist at all, such as a file about to be created,
    // passes on the lexical check alone.
    if (!fs::exists(fs::symlink_status(path, ec))) return true;
    const fs::path real = fs::canonical(path, ec);
    if (ec) return false;
    // Here the bases are canonical too, so a music folder reached through a link still admits its
    // own files. A "<music>/x" linking to "/etc/passwd" passes the lexical check but matches no
    // allow pattern here.
    return lists_admit(scope, without_trailing_slash(real.generic_string()), true);
}

bool url_scope_allows(const ScopeLists& scope, std::string_view url) {
    const auto colon = url.find(':');
    // The scheme must be nonempty, start with a letter, and hold only letters, digits, '+', '-' or
    // '.'; ":x" and "1a:x" are both refused.
    if (colon == std::string_view::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!(alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) return false;
    }
    // Any control character or DEL anywhere in the URL refuses it before matching.
    for (char c : url)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    // Only the scheme is lowercased; the rest keeps its case, and wildcard_match compares
    // case-sensitively.
    const std::string normal = lower_ascii(url.substr(0, colon)) + std::string(url.substr(colon));
    auto any = [&](const std::vector<std::string>& ps) {
        return std::any_of(ps.begin(), ps.end(), [&](const std::string& p) { return wildcard_match(p, normal); });
    };
    return any(scope.allow) && !any(scope.deny);
}

// Both wrappers read the shared tables, building them on first use.
bool fs_scope_allows(const fs::path& path) { return path_scope_allows(access_tables().file_access_scope, path); }

bool url_open_scope_allows(std::string_view url) { return url_scope_allows(access_tables().url_open_scope, url); }

}  // namespace tesmors
