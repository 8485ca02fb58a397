#include "shell/recording_commands.hpp"

namespace tesmors::commands {

namespace {
template <class S>
CommandResult<Unit> locked(const S& state, auto&& op) {
    std::lock_guard lock(state.inner->mutex);
    auto r = op(state.inner->value);
    if (!r) return CommandError::from(r.error());
    return Unit{};
}
// A stop first cuts short a start that holds the lock (one waiting on a stalled sound server).
template <class S>
CommandResult<Unit> stopping(const S& state, auto&& op) {
    state.inner->value.interrupt_start(true);
    return locked(state, [&](auto& r) {
        r.interrupt_start(false);
        return op(r);
    });
}
}  // namespace

CommandResult<Unit> start_recording(const AudioState& s, const std::string& path) {
    return locked(s, [&](audio::AudioRecorder& r) { return r.start_recording(path); });
}
CommandResult<Unit> stop_recording(const AudioState& s) {
    return stopping(s, [](audio::AudioRecorder& r) { return r.stop_recording(); });
}
CommandResult<Unit> start_system_recording(const SystemAudioState& s, const std::string& path) {
    return locked(s, [&](audio::SystemAudioRecorder& r) { return r.start_recording(path); });
}
CommandResult<Unit> stop_system_recording(const SystemAudioState& s) {
    return stopping(s, [](audio::SystemAudioRecorder& r) { return r.stop_recording(); });
}

}  // namespace tesmors::commands
