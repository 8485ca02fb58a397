#pragma once
// What the shell is started with: identity, windows, security policy, plug-in settings and
// the sources it serves pages and answers access checks from.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace appshell {

// Description of a window. Keys without meaning on this platform are kept as data.
struct WindowConfig {
    std::string label = "main";
    bool create = true;
    std::string url = "/";  // a path of the embedded front-end
    std::optional<std::string> user_agent;
    bool drag_drop_enabled = true;
    bool center = false;
    std::optional<double> x, y;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    bool prevent_overflow = false;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    std::string title = "appshell";
    bool fullscreen = false;
    bool focus = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_bottom = false, always_on_top = false, visible_on_all_workspaces = false;
    bool content_protected = false, skip_taskbar = false;
    std::optional<std::string> window_classname;
    std::optional<std::string> theme;
    std::string title_bar_style = "Visible";
    std::optional<std::pair<double, double>> traffic_light_position;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    std::optional<std::string> tabbing_identifier, additional_browser_args;
    bool shadow = true;
    std::optional<nlohmann::json> window_effects;
    bool incognito = false;
    std::optional<std::string> parent, proxy_url;
    bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false, use_https_scheme = false;
    bool devtools = false;
    std::optional<std::string> background_color;
    std::optional<std::string> background_throttling;
    bool javascript_disabled = false;
    bool allow_link_preview = true;
    bool disable_input_accessory_view = false;
};

// One served file: its bytes, media type and, for pages, the policy header to send.
struct Asset {
    std::vector<std::uint8_t> bytes;
    std::string mime_type;
    std::optional<std::string> csp;
};

// Answers page requests of the app's own scheme (path already without query/fragment).
class AssetResolver {
public:
    virtual ~AssetResolver() = default;
    virtual std::optional<Asset> resolve(std::string_view raw_path) const = 0;
};

// The run-time authority over plug-in commands. `local` is true when the calling page was
// served by the app's own scheme.
class Authority {
public:
    virtual ~Authority() = default;
    virtual bool allowed(std::string_view command_key, std::string_view window_label, bool local) const = 0;
};

struct PackageInfo {
    std::string name;
    std::string version;
    unsigned version_major = 0, version_minor = 0, version_patch = 0;
    std::string authors;
    std::string description;
    std::string crate_name;
};

struct Icon {
    unsigned width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;

    std::vector<WindowConfig> windows;
    // Directive name -> sources.
    std::unordered_map<std::string, std::vector<std::string>> csp;
    std::vector<std::string> asset_scope_allow;
    std::vector<std::string> asset_scope_deny;
    bool with_global_page_api = true;
    bool private_api = false;

    std::string dev_url;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    // Plug-in name -> settings.
    std::unordered_map<std::string, nlohmann::json> plugin_settings;
    PackageInfo package;
    Icon default_window_icon;

    std::shared_ptr<const AssetResolver> assets;
    std::shared_ptr<const Authority> authority;
    // Injected, in order, at document start into every page of the app's scheme.
    std::vector<std::string> global_api_scripts;
    // Opaque access-control data owned by the context (tables, scopes) that plug-ins read.
    std::shared_ptr<const void> access_tables;
};

// The content-security-policy header text of a directive map, with extra script sources.
std::string render_csp(const std::unordered_map<std::string, std::vector<std::string>>& csp,
                       const std::vector<std::string>& extra_script_src = {});

}  // namespace appshell
