// Command grants and the global scopes of the file-system and opener plug-ins.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "context/access.hpp"
#include "platform/appshell/paths.hpp"

namespace {

namespace fs = std::filesystem;
using tesmors::access_tables;

// A private home with an XDG music folder, set before anything reads the environment.
class PrivateHome : public ::testing::Environment {
public:
    void SetUp() override {
        root = fs::temp_directory_path() / ("tesmors-access-" + std::to_string(::getpid()));
        fs::create_directories(root / "home/.config");
        fs::create_directories(root / "home/Sounds");
        std::ofstream(root / "home/.config/user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Sounds\"\n";
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "home/.cache").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};
PrivateHome* const g_home = static_cast<PrivateHome*>(::testing::AddGlobalTestEnvironment(new PrivateHome));

const std::string kId = "orbena.korvel.tesmors.mac";

std::map<std::string, std::set<std::string>> expected_grants() {
    return {
        {"app", {"identifier", "name", "appshell_version", "version"}},
        {"deep-link", {"get_current", "take"}},
        {"dialog", {"ask", "confirm", "message", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"fs",
         {"copy_file",
          "create",
          "exists",
          "fstat",
          "ftruncate",
          "lstat",
          "mkdir",
          "open",
          "read",
          "read_dir",
          "read_file",
          "read_text_file",
          "read_text_file_lines",
          "read_text_file_lines_next",
          "remove",
          "rename",
          "seek",
          "stat",
          "truncate",
          "unwatch",
          "watch",
          "write",
          "write_file",
          "write_text_file"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"log", {"log"}},
        {"macos-permissions",
         {"check_accessibility_permission", "check_camera_permission", "check_full_disk_access_permission",
          "check_microphone_permission", "check_screen_recording_permission", "request_accessibility_permission",
          "request_camera_permission", "request_full_disk_access_permission", "request_microphone_permission",
          "request_screen_recording_permission"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"process", {"exit", "restart"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"available_monitors",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "theme",
          "title",
          "close",
          "minimize",
          "toggle_maximize",
          "start_dragging",
          "set_fullscreen",
          "set_title"}},
    };
}

}  // namespace

TEST(CommandGrantTable, HoldsExactlyTheGrantedCommands) {
    std::set<std::string> expected;
    for (const auto& [plugin, commands] : expected_grants())
        for (const auto& c : commands) expected.insert("plugin:" + plugin + "|" + c);
    ASSERT_EQ(expected.size(), 148u);
    ASSERT_EQ(expected_grants().size(), 18u);

    const auto& grants = access_tables().grants;
    std::set<std::string> actual;
    for (const auto& [key, _] : grants) actual.insert(key);
    EXPECT_EQ(actual, expected);
}

TEST(CommandGrantTable, EveryKeyIsGrantedLocallyToBothWindowsOnly) {
    std::string previous;
    for (const auto& [key, grants] : access_tables().grants) {
        EXPECT_LT(previous, key) << "byte order";
        previous = key;
        EXPECT_GE(grants.size(), 1u) << key;
        EXPECT_LE(grants.size(), 4u) << key;
        for (const auto& g : grants) {
            EXPECT_TRUE(g.local) << key;
            EXPECT_EQ(g.windows, (std::vector<std::string>{"main", "miniWindow"})) << key;
            EXPECT_TRUE(g.webviews.empty()) << key;
            EXPECT_FALSE(g.scope) << key;
        }
    }
}

TEST(CommandGrantTable, AuthorityChecksKeyWindowAndOrigin) {
    const tesmors::GrantAuthority authority(access_tables().grants);
    struct Case {
        std::string key, window;
        bool local, allowed;
    };
    std::vector<Case> cases;
    for (const char* cmd : {"close", "minimize", "toggle_maximize", "start_dragging", "set_fullscreen", "set_title"})
        for (const char* w : {"main", "miniWindow"})
            cases.push_back({std::string("plugin:window|") + cmd, w, true, true});
    for (const char* cmd : {"set_size", "show", "hide", "set_focus", "maximize", "unmaximize", "create"})
        cases.push_back({std::string("plugin:window|") + cmd, "main", true, false});
    for (const char* cmd : {"app_show", "app_hide", "set_app_theme", "set_dock_visibility"})
        cases.push_back({std::string("plugin:app|") + cmd, "main", true, false});
    cases.push_back({"plugin:opener|open_url", "main", true, true});
    cases.push_back({"plugin:macos-permissions|check_microphone_permission", "miniWindow", true, true});
    // other window labels, remote pages, near-miss keys
    for (const char* w : {"other", "", "Main", "main ", "miniwindow", "*"}) {
        cases.push_back({"plugin:window|close", w, true, false});
        cases.push_back({"plugin:event|listen", w, true, false});
    }
    cases.push_back({"plugin:window|close", "main", false, false});
    cases.push_back({"plugin:window|close ", "main", true, false});
    cases.push_back({"plugin:Window|close", "main", true, false});
    cases.push_back({"window|close", "main", true, false});
    cases.push_back({"start_timer", "main", true, false});
    for (const auto& c : cases)
        EXPECT_EQ(authority.allowed(c.key, c.window, c.local), c.allowed)
            << c.key << " from '" << c.window << "'" << (c.local ? "" : " (remote)");
    for (const auto& [key, _] : access_tables().grants) {
        EXPECT_TRUE(authority.allowed(key, "main", true)) << key;
        EXPECT_TRUE(authority.allowed(key, "miniWindow", true)) << key;
        EXPECT_FALSE(authority.allowed(key, "settings", true)) << key;
    }
}

TEST(CommandGrantTable, ADenyInTheCapabilityWins) {
    const auto& ms = access_tables().manifests;
    const auto t = tesmors::resolve_grants(ms, {"core:window:default", "core:window:deny-title"}, {"main"});
    EXPECT_FALSE(t.count("plugin:window|title"));
    EXPECT_TRUE(t.count("plugin:window|is_visible"));
    EXPECT_THROW(tesmors::resolve_grants(ms, {"core:window:allow-fly"}, {"main"}), std::runtime_error);
    EXPECT_THROW(tesmors::resolve_grants(ms, {"nosuch:default"}, {"main"}), std::runtime_error);
}

TEST(PermissionManifests, OnePerRegisteredPlugin) {
    std::vector<std::string> names;
    for (const auto& m : access_tables().manifests) {
        names.push_back(m.plugin);
        const bool has_default =
            std::any_of(m.sets.begin(), m.sets.end(), [](const auto& s) { return s.identifier == "default"; });
        EXPECT_TRUE(has_default) << m.plugin;
        std::set<std::string> ids;
        for (const auto& p : m.permissions)
            EXPECT_TRUE(ids.insert(p.identifier).second) << m.plugin << " " << p.identifier;
        // Every command has an allow and a deny permission.
        for (const auto& p : m.permissions)
            for (const auto& c : p.allow) {
                std::string h = c;
                std::replace(h.begin(), h.end(), '_', '-');
                EXPECT_TRUE(ids.count("deny-" + h)) << m.plugin << " " << c;
            }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                               "core:resources", "core:tray", "core:webview", "core:window",
                                               "deep-link", "dialog", "fs", "log", "macos-permissions", "opener", "os",
                                               "process", "updater"}));
}

TEST(FileAccessScope, ThirtySixEntriesInOrder) {
    const auto& scope = access_tables().file_access_scope;
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), {"$AUDIO", "$AUDIO/*"});
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), {"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA",
                                         "$APPLOCALDATA/*", "$APPCACHE", "$APPCACHE/*", "$APPLOG", "$APPLOG/*"});
    EXPECT_EQ(scope.allow, expected);
    EXPECT_TRUE(scope.deny.empty());
}

TEST(FileAccessScope, AdmitsTheAppFoldersAndTheirDirectChildrenOnly) {
    const fs::path home = g_home->root / "home";
    const fs::path data = home / ".local/share" / kId;
    struct Case {
        fs::path path;
        bool admitted;
    };
    const std::vector<Case> cases = {
        {data, true},
        {data / "merged-recording-2025-01-31T14-05-09-123Z.wav", true},
        {data / "sub" / "file.wav", false},
        {data / "sub" / ".." / "file.wav", true},
        {data / ".." / "other.wav", false},
        {data / ".." / ".." / ".." / "etc" / "passwd", false},
        {data / "", true},
        {home / ".config" / kId / "settings.json", true},
        {home / ".cache" / kId / "x", true},
        {data / "logs" / "tesmors_logs.log", true},  // $APPLOG/*
        {data / "logs" / "old" / "x.log", false},
        {home / "Sounds", true},
        {home / "Sounds" / "meeting.m4a", true},
        {home / "Sounds" / "album" / "track.m4a", false},
        {home / "Documents" / "a.txt", false},
        {home / ".local/share" / (kId + "-other") / "x", false},
        {home / ".local/share" / kId.substr(0, kId.size() - 1) / "x", false},
        {"relative/file.wav", false},
        {"", false},
        {"/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(tesmors::fs_scope_allows(c.path), c.admitted) << c.path;
}

TEST(FileAccessScope, ALinkOutOfTheFolderIsRefused) {
    const fs::path data = g_home->root / "home/.local/share" / kId;
    fs::create_directories(data);
    const fs::path outside = g_home->root / "secret.txt";
    std::ofstream(outside) << "x";
    fs::create_symlink(outside, data / "link.txt");
    std::ofstream(data / "plain.txt") << "y";
    fs::create_symlink(data / "plain.txt", data / "inner-link.txt");
    EXPECT_FALSE(tesmors::fs_scope_allows(data / "link.txt"));
    EXPECT_TRUE(tesmors::fs_scope_allows(data / "plain.txt"));
    EXPECT_TRUE(tesmors::fs_scope_allows(data / "inner-link.txt"));
}

TEST(UrlOpenScope, AdmitsWebMailAndPhoneLinksOnly) {
    EXPECT_EQ(access_tables().url_open_scope.allow,
              (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://example.invalid/privacy-policy", true},
        {"HTTPS://example.invalid/", true},
        {"http://example.invalid", true},
        {"mailto:support@example.invalid", true},
        {"tel:+15550100", true},
        {"file:///etc/passwd", false},
        {"file://localhost/home/user/x", false},
        {"javascript:alert(1)", false},
        {"data:text/html,hi", false},
        {"ftp://example.invalid", false},
        {"https:/example.invalid", false},
        {" https://example.invalid", false},
        {"https://example.invalid/\nx", false},
        {"", false},
        {"example.invalid", false},
    };
    for (const auto& [url, ok] : cases) EXPECT_EQ(tesmors::url_open_scope_allows(url), ok) << url;
}

// A disabled music folder points at the home folder; the $AUDIO entries must then admit nothing.
TEST(FileAccessScope, DisabledMusicFolderAdmitsNothingOfHome) {
    namespace fs = std::filesystem;
    const char* old_config = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old_config ? old_config : "";
    const fs::path cfg = fs::temp_directory_path() / ("tesmors-userdirs-" + std::to_string(::getpid()));
    fs::create_directories(cfg);
    std::ofstream(cfg / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/\"\n";
    setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
    g_reload_user_special_dirs_cache();
    const fs::path home = g_get_home_dir();
    EXPECT_FALSE(tesmors::resolve_path_variable("AUDIO").has_value());
    EXPECT_FALSE(tesmors::fs_scope_allows(home / ".netrc"));
    if (old_config)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    g_reload_user_special_dirs_cache();
    fs::remove_all(cfg);
}
