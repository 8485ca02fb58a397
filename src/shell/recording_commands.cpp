#include "shell/recording_commands.hpp"

#include <thread>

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
// Checked under the lock, so a start that takes it after the end has begun records nothing.
template <class S>
CommandResult<Unit> starting(const S& state, const std::string& path) {
    return locked(state, [&](auto& r) -> Status<> {
        if (state.closed->load()) return Error(kClosingText);
        return r.start_recording(path);
    });
}

// Waits for a start that holds the lock until `until`, then cuts it short; stops what runs.
template <class S>
void ending(const S& state, std::chrono::steady_clock::time_point until) {
    state.closed->store(true);
    std::unique_lock lock(state.inner->mutex, std::defer_lock);
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= until) {
            state.inner->value.interrupt_start(true);
            lock.lock();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    (void)state.inner->value.stop_recording();
}
}  // namespace

CommandResult<Unit> start_recording(const AudioState& s, const std::string& path) { return starting(s, path); }
CommandResult<Unit> stop_recording(const AudioState& s) {
    return stopping(s, [](audio::AudioRecorder& r) { return r.stop_recording(); });
}
CommandResult<Unit> start_system_recording(const SystemAudioState& s, const std::string& path) {
    return starting(s, path);
}
CommandResult<Unit> stop_system_recording(const SystemAudioState& s) {
    return stopping(s, [](audio::SystemAudioRecorder& r) { return r.stop_recording(); });
}

void end_recordings(const AudioState& mic, const SystemAudioState& sys, std::chrono::milliseconds wait) {
    // Both refuse new starts before either waits.
    mic.closed->store(true);
    sys.closed->store(true);
    const auto until = std::chrono::steady_clock::now() + wait;
    ending(mic, until);
    ending(sys, until);
}

}  // namespace tesmors::commands
