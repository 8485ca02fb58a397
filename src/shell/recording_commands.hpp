#pragma once
// start/stop of the two recorders.
#include <string>

#include "common/error.hpp"
#include "shell/state.hpp"

namespace tesmors::commands {

CommandResult<Unit> start_recording(const AudioState& state, const std::string& path);
CommandResult<Unit> stop_recording(const AudioState& state);
CommandResult<Unit> start_system_recording(const SystemAudioState& state, const std::string& path);
CommandResult<Unit> stop_system_recording(const SystemAudioState& state);

}  // namespace tesmors::commands
