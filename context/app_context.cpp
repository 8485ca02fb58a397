/*
 * Builds the host's start-up context entirely from build-time macros and generated data: the main
 * window, the page security policy, plug-in settings, the package version, the embedded asset
 * resolver, the command authority and the page API scripts. The policy helpers turn host macros
 * into source expressions and drop repeated sources. They also leave a placeholder for the media
 * server's origin, which the resolver fills in for each page. parse_semver checks the package
 * version, and build_app_context throws if it does not parse.
 */
#include "context/app_context.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <stdexcept>

#include "context/access.hpp"
#include "context/asset_resolver.hpp"
#include "context/asset_table.hpp"
#include "platform/appshell/asset_protocol.hpp"

namespace appshell::scripts {
// Page scripts of the core API and of each plug-in, copied into the context in the order
// build_app_context lists them.
extern const std::string_view core, deep_link, dialog, fs, log, opener, os, process, updater;
}

namespace tesmors::generated {
// Generated icon data: window_icon_rgba holds window_icon_size bytes, and all of them are copied
// into the default window icon.
extern const unsigned window_icon_width;
extern const unsigned window_icon_height;
extern const std::size_t window_icon_size;
extern const unsigned char window_icon_rgba[];
}  // namespace tesmors::generated

namespace tesmors {

namespace {

std::string https_any(std::string_view domain) { return "https://*." + std::string(domain); }
std::string https(std::string_view host) { return "https://" + std::string(host); }

// A single number of a version: digits, no leading zero unless it is "0".
std::optional<unsigned> version_number(std::string_view s) {
    // Leading zeros are rejected before parsing: "0" passes and "01" does not; an empty part fails
    // too.
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    unsigned v = 0;
    // from_chars fails on non-digits and on values beyond the range of unsigned; the end check
    // rejects trailing characters, as in "3a".
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Checks the dot-separated identifiers of a pre-release or build part: each part must be non-empty
// and use only ASCII letters, digits and '-'. With numeric_rule, an all-digit part may not start
// with '0', so "rc.01" fails while "rc.0" and "0a" pass.
bool identifiers_ok(std::string_view s, bool numeric_rule) {
    if (s.empty()) return false;
    std::size_t start = 0;
    // The loop runs while start <= size so that a trailing dot yields an empty last part: "a."
    // reaches start == 2 with size 2 and fails.
    while (start <= s.size()) {
        auto end = s.find('.', start);
        if (end == std::string_view::npos) end = s.size();
        const auto part = s.substr(start, end - start);
        if (part.empty()) return false;
        bool digits = true;
        for (char c : part) {
            const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!alnum) return false;
            digits = digits && c >= '0' && c <= '9';
        }
        if (numeric_rule && digits && part.size() > 1 && part[0] == '0') return false;
        start = end + 1;
    }
    return true;
}

appshell::WindowConfig main_window() {
    appshell::WindowConfig w;  // the absent-key values, then what the app sets
    w.label = "main";
    w.url = "/";
    w.width = 900;
    w.height = 700;
    w.min_width = 600;
    w.min_height = 500;
    w.title = "Tesmors";
    w.transparent = true;
    w.decorations = false;
    w.hidden_title = true;
    w.accept_first_mouse = true;
    w.shadow = false;
    w.devtools = true;
    return w;
}

}  // namespace

std::string url_origin(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const auto path = url.find_first_of("/?#", scheme_end + 3);
    return std::string(url.substr(0, path));
}

CspMap content_security_policy(bool local_stack) {
    // The local build admits the stack's front instead of each cloud host it stands in for.
    const std::string front = TESMORS_LOCAL_FRONT;
    // With local_stack false a source passes through unchanged; with it true every wrapped host
    // collapses to the same front string.
    const auto stood_in = [&](std::string source) { return local_stack ? front : source; };
    CspMap csp{
        {"default-src", {"'self'", https_any(TESMORS_ANALYTICS_INGEST_DOMAIN), https_any(TESMORS_ANALYTICS_DOMAIN)}},
        {"connect-src",
         {"'self'", "ipc:", stood_in(https_any(TESMORS_GOOGLE_API_DOMAIN)), https_any(TESMORS_FIREBASE_RTDB_DOMAIN),
          https_any(TESMORS_FIREBASE_DOMAIN), stood_in(https_any(TESMORS_FIREBASE_AUTH_DOMAIN)),
          stood_in(https_any(TESMORS_FIREBASE_APP_DOMAIN)), "wss://*." + std::string(TESMORS_FIREBASE_RTDB_DOMAIN),
          stood_in(url_origin(TESMORS_API_URL)), "http://127.0.0.1:8888", https(TESMORS_ANALYTICS_INGEST_HOST),
          https(TESMORS_ANALYTICS_ASSETS_HOST),
          // The host hands large answers (a file's bytes) over the media server's loopback port.
          std::string(kAssetHttpOriginSource)}},
        {"script-src", {"'self'", https(TESMORS_ANALYTICS_ASSETS_HOST), https(TESMORS_ANALYTICS_INGEST_HOST)}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"img-src", {"'self'", "data:", https_any(TESMORS_GOOGLE_USERCONTENT_DOMAIN)}},
        {"font-src", {"'self'", "asset:", "https://asset.localhost", "data:"}},
        {"media-src",
         {"'self'", "asset:", "https://asset.localhost", std::string(kAssetHttpOriginSource),
          stood_in(https(TESMORS_FIREBASE_STORAGE_HOST))}},
        {"frame-src", {"'self'", stood_in(https_any(TESMORS_FIREBASE_APP_DOMAIN))}},
    };
    // A source named twice (the front, in the local build) is listed once.
    for (auto& [_, sources] : csp) {
        // Keeps the first occurrence of each source in its original position; moved-from entries
        // are never read again, because sources is then replaced whole.
        std::vector<std::string> unique;
        for (auto& source : sources)
            if (std::find(unique.begin(), unique.end(), source) == unique.end()) unique.push_back(std::move(source));
        sources = std::move(unique);
    }
    return csp;
}

// Cuts the build off first, at the first '+', so a '-' inside the build is not taken for a
// pre-release; the pre-release then follows the first '-' of what remains. Example:
// "1.2.3-rc.1+exp-7" gives build "exp-7", pre "rc.1" and core 1, 2, 3.
std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        // Build identifiers skip the leading-zero rule, so "001" is allowed; pre-release
        // identifiers keep it.
        if (!identifiers_ok(v.build, false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (!identifiers_ok(v.pre, true)) return std::nullopt;
        text = text.substr(0, dash);
    }
    const auto d1 = text.find('.');
    const auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
    if (d2 == std::string_view::npos || text.find('.', d2 + 1) != std::string_view::npos) return std::nullopt;
    const auto major = version_number(text.substr(0, d1));
    const auto minor = version_number(text.substr(d1 + 1, d2 - d1 - 1));
    const auto patch = version_number(text.substr(d2 + 1));
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

// Throws std::runtime_error when TESMORS_VERSION is not a valid semantic version.
AppContext build_app_context() {
    AppContext c;
    c.product_name = "Tesmors";
    c.version = TESMORS_VERSION;
    c.identifier = TESMORS_APP_ID;

    c.windows = {main_window()};
    c.csp = content_security_policy(TESMORS_LOCAL_STACK);
    // The asset scope admits every path ("**") and denies none; the same lists are handed to the
    // media server below.
    c.asset_scope_allow = {"**"};
    c.asset_scope_deny = {};
    c.with_global_page_api = true;
    c.private_api = true;

    c.dev_url = "http://127.0.0.1:3000/";
    c.frontend_dist = "../out";
    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};

    c.plugin_settings["updater"] = {
        {"endpoints", {TESMORS_UPDATE_ENDPOINT}},
        {"pubkey", TESMORS_UPDATER_PUBKEY},
    };
    c.plugin_settings["deep-link"] = {{"desktop", {{"schemes", {"tesmors"}}}}};
    // Assigning null still creates the "opener" key, with no settings.
    c.plugin_settings["opener"] = nullptr;

    const auto version = parse_semver(TESMORS_VERSION);
    if (!version) throw std::runtime_error("the package version does not parse");
    c.package = {"Tesmors",      TESMORS_VERSION, version->major,   version->minor,
                 version->patch, "you",           "A Appshell App", "tesmors-appshell"};

    // Copied by value, so the callback keeps its own lists independent of the context c.
    const auto scope_allow = c.asset_scope_allow, scope_deny = c.asset_scope_deny;
    // The resolver calls this for each HTML page it serves, so ensure_started runs on each of
    // those calls. An empty string makes the resolver drop the media-origin placeholder from that
    // page's policy.
    c.assets = std::make_shared<EmbeddedAssetResolver>(embedded_asset_table(), c.csp, [scope_allow, scope_deny] {
        // The media origin exists only once the loopback server runs; start it with the first page.
        if (!appshell::asset_protocol::ensure_started(scope_allow, scope_deny)) return std::string();
        return appshell::asset_protocol::origin();
    });

    // access_tables() hands out one object resolved once, which is why GrantAuthority can hold a
    // reference to its grants.
    const AccessTables& tables = access_tables();
    c.authority = std::make_shared<GrantAuthority>(tables.grants);
    // Exposes the tables through an untyped shared_ptr; the empty deleter leaves ownership with
    // access_tables, so this pointer never frees them.
    c.access_tables = std::shared_ptr<const void>(&tables, [](const void*) {});

    c.default_window_icon.width = generated::window_icon_width;
    c.default_window_icon.height = generated::window_icon_height;
    c.default_window_icon.rgba.assign(generated::window_icon_rgba,
                                      generated::window_icon_rgba + generated::window_icon_size);

    // In this order: the core page API, then deep-link, dialog, fs, log, opener, os, process and updater.
    c.global_api_scripts = {std::string(appshell::scripts::core),   std::string(appshell::scripts::deep_link),
                            std::string(appshell::scripts::dialog), std::string(appshell::scripts::fs),
                            std::string(appshell::scripts::log),    std::string(appshell::scripts::opener),
                            std::string(appshell::scripts::os),     std::string(appshell::scripts::process),
                            std::string(appshell::scripts::updater)};
    return c;
}

}  // namespace tesmors
