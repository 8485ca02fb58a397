#pragma once
// Commands of the recordings library and audio processing.
#include <string>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "platform/appshell/app.hpp"

namespace tesmors::commands {

// The merged file's path.
CommandResult<std::string> merge_audio_files(const std::string& mic_file_path, const std::string& sys_file_path);
// An array of Recording objects (ordered_json: keys stay in the order they are set).
CommandResult<nlohmann::ordered_json> list_recordings(const appshell::AppHandle& app);
bool check_ffmpeg(const appshell::AppHandle& app);
// convert_to_m4a: library/ffmpeg_command.hpp, on the launcher the host was built with.
// The file's bytes as the JSON text of an array of numbers.
CommandResult<std::string> read_file_bytes(const std::string& path);

}  // namespace tesmors::commands
