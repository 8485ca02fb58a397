/*
 * Resolves per-user XDG directories from the environment, falling back to folders under the home
 * directory, and appends the app identifier; the executable's folder comes from /proc.
 */
#include "platform/appshell/paths.hpp"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace appshell::paths {

namespace fs = std::filesystem;

fs::path home() {
    // An empty HOME counts as unset; next comes the password database, and "/" as a last resort.
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

static fs::path xdg(const char* var, const char* fallback) {
    // Relative values are invalid by the XDG rules and are ignored.
    if (const char* v = std::getenv(var); v && *v == '/') return v;
    return home() / fallback;
}

fs::path data_home() { return xdg("XDG_DATA_HOME", ".local/share"); }
fs::path config_home() { return xdg("XDG_CONFIG_HOME", ".config"); }
fs::path cache_home() { return xdg("XDG_CACHE_HOME", ".cache"); }

fs::path app_data_dir(std::string_view id) { return data_home() / fs::path(std::string(id)); }
fs::path app_config_dir(std::string_view id) { return config_home() / fs::path(std::string(id)); }
fs::path app_cache_dir(std::string_view id) { return cache_home() / fs::path(std::string(id)); }
fs::path app_log_dir(std::string_view id) { return app_data_dir(id) / "logs"; }

fs::path executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // When /proc/self/exe cannot be read, the current working directory is returned instead.
    return ec ? fs::current_path() : exe.parent_path();
}

}  // namespace appshell::paths
