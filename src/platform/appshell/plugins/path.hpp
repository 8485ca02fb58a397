#pragma once
// The path service: the app's own folders and POSIX path arithmetic with the rules pages know
// from Node's `path` module.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appshell/app.hpp"

namespace appshell::plugins {

namespace path_text {
std::string normalize(std::string_view p);
std::string join(const std::vector<std::string>& parts);
std::string resolve(const std::vector<std::string>& parts, const std::string& cwd);
std::string dirname(std::string_view p);
std::string basename(std::string_view p, std::string_view ext = {});
std::string extname(std::string_view p);
}  // namespace path_text

// "AppData", "AppLocalData", "AppConfig", "AppCache", "AppLog" for the app identifier.
std::optional<std::filesystem::path> app_directory(std::string_view name, std::string_view identifier);

class PathPlugin : public Plugin {
public:
    std::string name() const override { return "path"; }
    bool handle(std::string_view command, Invoke& invoke) override;
};

}  // namespace appshell::plugins
