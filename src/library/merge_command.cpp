#include "library/commands.hpp"

namespace tesmors::commands {
CommandResult<std::string> merge_audio_files(const std::string&, const std::string&) {
    return std::string("Merging recordings is not built yet");
}
CommandResult<nlohmann::json> list_recordings(const appshell::AppHandle&) {
    return std::string("Listing recordings is not built yet");
}
}  // namespace tesmors::commands
