// The configuration record as the shell receives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "context/app_context.hpp"
#include "platform/appshell/asset_protocol.hpp"

namespace appshell::scripts {
extern const std::string_view core;
}

namespace {

const tesmors::AppContext& context() {
    static const tesmors::AppContext c = tesmors::build_app_context();
    return c;
}

}  // namespace

TEST(AppContext, IdentityAndPackage) {
    const auto& c = context();
    EXPECT_EQ(c.product_name, "Tesmors");
    EXPECT_EQ(c.version, "0.1.10");
    EXPECT_EQ(c.identifier, "orbena.korvel.tesmors.mac");
    EXPECT_EQ(c.package.name, "Tesmors");
    EXPECT_EQ(c.package.version, "0.1.10");
    EXPECT_EQ(std::make_tuple(c.package.version_major, c.package.version_minor, c.package.version_patch),
              std::make_tuple(0u, 1u, 10u));
    EXPECT_EQ(c.package.authors, "you");
    EXPECT_EQ(c.package.description, "A Appshell App");
    EXPECT_EQ(c.package.crate_name, "tesmors-appshell");
    EXPECT_TRUE(c.with_global_page_api);
    EXPECT_TRUE(c.private_api);
    EXPECT_EQ(c.frontend_dist, "../out");
    EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                        "icons/icon.icns", "icons/icon.ico"}));
}

TEST(AppContext, OneWindowMainAsConfigured) {
    const auto& c = context();
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "/");
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.width, 900);
    EXPECT_EQ(w.height, 700);
    EXPECT_EQ(w.min_width, 600);
    EXPECT_EQ(w.min_height, 500);
    EXPECT_FALSE(w.max_width);
    EXPECT_FALSE(w.max_height);
    EXPECT_EQ(w.title, "Tesmors");
    EXPECT_TRUE(w.transparent);
    EXPECT_FALSE(w.decorations);
    EXPECT_FALSE(w.shadow);
    EXPECT_TRUE(w.hidden_title);
    EXPECT_TRUE(w.accept_first_mouse);
    EXPECT_TRUE(w.devtools);
    // absent-key values
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.focus && w.visible);
    EXPECT_FALSE(w.center || w.fullscreen || w.maximized || w.always_on_top || w.always_on_bottom || w.skip_taskbar ||
                 w.content_protected || w.visible_on_all_workspaces || w.incognito);
    EXPECT_TRUE(w.drag_drop_enabled);
    EXPECT_TRUE(w.allow_link_preview);
    EXPECT_FALSE(w.javascript_disabled);
    EXPECT_EQ(w.title_bar_style, "Visible");
}

TEST(AppContext, PolicyHasTheEightDirectives) {
    const auto& csp = context().csp;
    std::set<std::string> names;
    for (const auto& [k, _] : csp) names.insert(k);
    EXPECT_EQ(names, (std::set<std::string>{"default-src", "connect-src", "script-src", "style-src", "img-src",
                                            "font-src", "media-src", "frame-src"}));
    EXPECT_EQ(csp.at("style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
    EXPECT_EQ(csp, tesmors::content_security_policy(TESMORS_LOCAL_STACK));
    const auto release = tesmors::content_security_policy(false);
    // Thirteen sources, one fewer when the server's address is the loopback one listed anyway.
    EXPECT_EQ(release.at("connect-src").size(),
              tesmors::url_origin(TESMORS_API_URL) == "http://127.0.0.1:8888" ? 12u : 13u);
    EXPECT_EQ(release.at("media-src").size(), 5u);
    for (const auto& [k, sources] : csp) EXPECT_EQ(sources.front(), "'self'") << k;

    // As served: the media server's own origin, and the scripts' hashes added.
    const auto page = context().assets->resolve("/");
    ASSERT_TRUE(page && page->csp);
    std::set<std::string> served;
    std::stringstream ss(*page->csp);
    for (std::string d; std::getline(ss, d, ';');) {
        std::stringstream ds(d);
        std::string name;
        ds >> name;
        served.insert(name);
    }
    EXPECT_EQ(served, names);
    EXPECT_NE(page->csp->find("media-src 'self' asset: https://asset.localhost http://127.0.0.1:"), std::string::npos)
        << *page->csp;
    EXPECT_NE(page->csp->find("'sha256-"), std::string::npos);
    // Large answers come from the media server too: connect-src names its one origin.
    const std::string media_origin = appshell::asset_protocol::origin();
    if (!media_origin.empty()) {
        const auto connect = page->csp->find("connect-src ");
        ASSERT_NE(connect, std::string::npos);
        const auto connect_sources = page->csp->substr(connect, page->csp->find(';', connect) - connect);
        EXPECT_NE(connect_sources.find(" " + media_origin), std::string::npos) << connect_sources;
    }
}

// The local build's policy admits the stack's front in place of the cloud hosts the stack
// stands in for (Google's APIs, Firebase Auth and its pages, the server, Storage downloads),
// and differs in nothing else.
TEST(AppContext, LocalPolicyDiffersFromReleaseOnlyWhereTheStackStandsIn) {
    const auto release = tesmors::content_security_policy(false);
    const auto local = tesmors::content_security_policy(true);
    const std::string front = TESMORS_LOCAL_FRONT;
    const std::string api = tesmors::url_origin(TESMORS_API_URL);
    const std::map<std::string, std::set<std::string>> replaced = {
        {"connect-src",
         {"https://*." + std::string(TESMORS_GOOGLE_API_DOMAIN),
          "https://*." + std::string(TESMORS_FIREBASE_AUTH_DOMAIN),
          "https://*." + std::string(TESMORS_FIREBASE_APP_DOMAIN), api}},
        {"media-src", {"https://" + std::string(TESMORS_FIREBASE_STORAGE_HOST)}},
        {"frame-src", {"https://*." + std::string(TESMORS_FIREBASE_APP_DOMAIN)}},
    };
    ASSERT_EQ(local.size(), release.size());
    for (const auto& [directive, release_sources] : release) {
        SCOPED_TRACE(directive);
        const std::set<std::string> r(release_sources.begin(), release_sources.end());
        const std::set<std::string> l(local.at(directive).begin(), local.at(directive).end());
        std::set<std::string> only_release, only_local;
        std::set_difference(r.begin(), r.end(), l.begin(), l.end(), std::inserter(only_release, only_release.end()));
        std::set_difference(l.begin(), l.end(), r.begin(), r.end(), std::inserter(only_local, only_local.end()));
        const auto it = replaced.find(directive);
        std::set<std::string> expected = it == replaced.end() ? std::set<std::string>{} : it->second;
        // The server's origin may be the front itself (the local default).
        expected.erase(front);
        EXPECT_EQ(only_release, expected);
        if (it == replaced.end())
            EXPECT_TRUE(only_local.empty());
        else if (!r.count(front))
            EXPECT_EQ(only_local, std::set<std::string>{front});
        else
            EXPECT_TRUE(only_local.empty());
        // Nothing is listed twice.
        EXPECT_EQ(l.size(), local.at(directive).size());
    }
    EXPECT_EQ(tesmors::url_origin("https://api.example.invalid/v1?x"), "https://api.example.invalid");
    EXPECT_EQ(tesmors::url_origin("http://127.0.0.1:8888/server"), "http://127.0.0.1:8888");
}

TEST(AppContext, PluginSettings) {
    const auto& s = context().plugin_settings;
    ASSERT_EQ(s.size(), 3u);
    const auto& updater = s.at("updater");
    ASSERT_EQ(updater.at("endpoints").size(), 1u);
    const std::string endpoint = updater.at("endpoints")[0];
    EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
    EXPECT_TRUE(endpoint.ends_with("/releases/latest.json"));
    EXPECT_TRUE(updater.at("pubkey").is_string());
    EXPECT_EQ(s.at("deep-link"), nlohmann::json::parse(R"({"desktop":{"schemes":["tesmors"]}})"));
    EXPECT_TRUE(s.at("opener").is_null());
}

TEST(AppContext, DefaultWindowIconIs32By32Rgba) {
    const auto& icon = context().default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Opaque in the middle, transparent in the rounded corner.
    EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
    EXPECT_EQ(icon.rgba[3], 0);
}

TEST(AppContext, PageScriptsAndAuthority) {
    const auto& c = context();
    ASSERT_FALSE(c.global_api_scripts.empty());
    EXPECT_EQ(c.global_api_scripts.front(), appshell::scripts::core);
    ASSERT_TRUE(c.authority);
    EXPECT_TRUE(c.authority->allowed("plugin:window|close", "miniWindow", true));
    EXPECT_FALSE(c.authority->allowed("plugin:window|show", "main", true));
    EXPECT_TRUE(c.access_tables);
    EXPECT_EQ(c.asset_scope_allow, std::vector<std::string>{"**"});
    EXPECT_TRUE(c.asset_scope_deny.empty());
}

TEST(SemVer, Parsing) {
    struct Case {
        std::string text;
        bool ok;
        unsigned major = 0, minor = 0, patch = 0;
    };
    const std::vector<Case> cases = {
        {"0.1.10", true, 0, 1, 10},
        {"1.2.3-beta.1+build.5", true, 1, 2, 3},
        {"10.20.30", true, 10, 20, 30},
        {"01.1.1", false},
        {"1.1", false},
        {"1.1.1.1", false},
        {"1.1.x", false},
        {"", false},
        {"1.2.3-", false},
        {"1.2.3-01", false},
        {"1.2.3+", false},
        {"-1.2.3", false},
    };
    for (const auto& c : cases) {
        const auto v = tesmors::parse_semver(c.text);
        EXPECT_EQ(v.has_value(), c.ok) << c.text;
        if (v && c.ok) {
            EXPECT_EQ(std::make_tuple(v->major, v->minor, v->patch), std::make_tuple(c.major, c.minor, c.patch));
        }
    }
}
