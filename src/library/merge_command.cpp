/*
 * Exposes merging as a command: both paths go unchanged to merge_tracks, and its result is
 * returned.
 */
#include "library/commands.hpp"
#include "library/merge.hpp"

namespace tesmors::commands {

CommandResult<std::string> merge_audio_files(const std::string& mic_file_path, const std::string& sys_file_path) {
    return library::merge_tracks(mic_file_path, sys_file_path);
}

}  // namespace tesmors::commands
