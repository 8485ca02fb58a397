#pragma once
// start/stop of the two recorders.
#include <chrono>
#include <string>

#include "common/error.hpp"
#include "shell/state.hpp"

namespace tesmors::commands {

CommandResult<Unit> start_recording(const AudioState& state, const std::string& path);
CommandResult<Unit> stop_recording(const AudioState& state);
CommandResult<Unit> start_system_recording(const SystemAudioState& state, const std::string& path);
CommandResult<Unit> stop_system_recording(const SystemAudioState& state);

// What a start answers once the app is ending.
inline constexpr const char* kClosingText = "The app is closing";

// The app is ending: a start under way is given up to `wait` to finish, then both recorders are
// stopped (their files complete), and every later start fails with kClosingText.
void end_recordings(const AudioState& mic, const SystemAudioState& sys, std::chrono::milliseconds wait);

}  // namespace tesmors::commands
