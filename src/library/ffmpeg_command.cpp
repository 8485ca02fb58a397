#include "library/commands.hpp"

namespace tesmors::commands {
bool check_ffmpeg(const appshell::AppHandle&) { return false; }
CommandResult<std::string> convert_to_m4a(const appshell::AppHandle&, const std::string&, const std::string&) {
    return std::string("Converting to M4A is not built yet");
}
CommandResult<std::string> read_file_bytes(const std::string&) {
    return std::string("Reading file bytes is not built yet");
}
}  // namespace tesmors::commands
