#pragma once
// The recording timer: title, start instant and running flag, shared by every window.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/appshell/app.hpp"
#include "shell/state.hpp"

namespace tesmors {

struct TimerState {
    bool is_recording = false;
    std::uint64_t elapsed_seconds = 0;
    std::string title;
};

// Compact JSON with the keys in this order: is_recording, elapsed_seconds, title.
std::string to_json_text(const TimerState& s);
nlohmann::ordered_json to_json(const TimerState& s);

namespace timer {
// The timer's state at `now`; whole seconds, rounded down.
TimerState snapshot(const RecordingTimer& t, TimerClock::time_point now);
void start(RecordingTimer& t, const std::string& title, TimerClock::time_point now);
void stop(RecordingTimer& t);
void rename(RecordingTimer& t, const std::string& title);
}  // namespace timer

namespace commands {
TimerState start_timer(const appshell::AppHandle& app, const RecordingStateManager& state, const std::string& title);
TimerState stop_timer(const appshell::AppHandle& app, const RecordingStateManager& state);
TimerState get_timer_state(const appshell::AppHandle& app, const RecordingStateManager& state);
void update_recording_title(const appshell::AppHandle& app, const RecordingStateManager& state,
                            const std::string& title);
}  // namespace commands

}  // namespace tesmors
