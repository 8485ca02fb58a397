#pragma once
// Per-user XDG folders of an app identifier (no GTK needed).
#include <filesystem>
#include <string_view>

namespace appshell::paths {

std::filesystem::path data_home();    // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path config_home();  // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path cache_home();   // $XDG_CACHE_HOME or ~/.cache
std::filesystem::path home();

std::filesystem::path app_data_dir(std::string_view identifier);
std::filesystem::path app_config_dir(std::string_view identifier);
std::filesystem::path app_cache_dir(std::string_view identifier);
std::filesystem::path app_log_dir(std::string_view identifier);  // <data>/<id>/logs
// The directory of the running executable.
std::filesystem::path executable_dir();

}  // namespace appshell::paths
