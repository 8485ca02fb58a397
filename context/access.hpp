#pragma once
// Access control for plug-in commands: which window may call which `plugin:<name>|<command>`,
// and the global scopes of the file-system and opener plug-ins.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/appshell/context.hpp"

namespace tesmors {

struct Grant {
    bool local = true;                    // only pages served by the app's own scheme
    std::vector<std::string> windows;     // window label patterns
    std::vector<std::string> webviews;    // web-view label patterns (empty: windows decide)
    std::optional<nlohmann::json> scope;  // none: the scopes below are global
    std::string permission;               // the permission of the capability that granted it
};

// Command key -> grants; std::map keeps the keys in byte order.
using CommandGrantTable = std::map<std::string, std::vector<Grant>, std::less<>>;

// Allow and deny lists of path patterns ("$APPDATA/*") or URL patterns ("https://*").
struct ScopeLists {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct Permission {
    std::string identifier;  // "allow-read-file"
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::vector<nlohmann::json> scope_allow;
};

struct PermissionSet {
    std::string identifier;
    std::vector<std::string> permissions;  // local names, or "plugin:name" for another plug-in's
};

struct PermissionManifest {
    std::string plugin;  // "core:window", "fs", ...
    std::vector<Permission> permissions;
    std::vector<PermissionSet> sets;
};

struct AccessTables {
    std::vector<PermissionManifest> manifests;
    CommandGrantTable grants;
    ScopeLists file_access_scope;
    ScopeLists url_open_scope;
};

// The tables, resolved once from the manifests and the app's capability.
const AccessTables& access_tables();

// The capability the app ships: permission and set identifiers, granted to both windows.
const std::vector<std::string>& app_capability();

// Resolves a capability against manifests into grants for the given window patterns.
CommandGrantTable resolve_grants(const std::vector<PermissionManifest>& manifests,
                                 const std::vector<std::string>& capability, const std::vector<std::string>& windows);

class GrantAuthority : public appshell::Authority {
public:
    explicit GrantAuthority(const CommandGrantTable& table) : table_(table) {}
    bool allowed(std::string_view command_key, std::string_view window_label, bool local) const override;

private:
    const CommandGrantTable& table_;
};

// Path variables of the file-system scope resolved for this platform ($APPDATA and friends for
// the app identifier, $AUDIO the user's music folder); nullopt for an unknown or unset one.
std::optional<std::filesystem::path> resolve_path_variable(std::string_view name);

// The file-system plug-in admits `path` (absolute) only when this says so.
bool fs_scope_allows(const std::filesystem::path& path);
// The opener plug-in opens `url` only when this says so.
bool url_open_scope_allows(std::string_view url);

// The same checks against explicit lists (for tests and other scopes).
bool path_scope_allows(const ScopeLists& scope, const std::filesystem::path& path);
bool url_scope_allows(const ScopeLists& scope, std::string_view url);

}  // namespace tesmors
