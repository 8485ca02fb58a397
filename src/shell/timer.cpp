/*
 * Keeps the recording timer that every window shares and turns it into JSON. The timer namespace
 * changes a RecordingTimer at an instant it is given. Each command takes the
 * RecordingStateManager's mutex, applies one change and takes a snapshot at the current
 * steady-clock instant. Every command except get_timer_state then emits that snapshot as
 * "backend-timer-update" before the lock is released.
 */
#include "shell/timer.hpp"

#include "common/print.hpp"

namespace tesmors {

nlohmann::ordered_json to_json(const TimerState& s) {
    nlohmann::ordered_json j;
    j["is_recording"] = s.is_recording;
    j["elapsed_seconds"] = s.elapsed_seconds;
    j["title"] = s.title;
    return j;
}

std::string to_json_text(const TimerState& s) { return to_json(s).dump(); }

namespace timer {

TimerState snapshot(const RecordingTimer& t, TimerClock::time_point now) {
    TimerState s;
    s.is_recording = t.is_recording;
    s.title = t.title;
    // Elapsed stays 0 when stopped, without a start instant, or when `now` is not past the start;
    // otherwise it is cut down to whole seconds, so a start 90.7 s before `now` gives 90.
    if (t.is_recording && t.start_time && now > *t.start_time)
        s.elapsed_seconds =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - *t.start_time).count());
    return s;
}

void start(RecordingTimer& t, const std::string& title, TimerClock::time_point now) {
    if (t.is_recording) return;  // a running timer keeps its start and title
    t.is_recording = true;
    t.start_time = now;
    t.title = title;
}

void stop(RecordingTimer& t) {
    t.is_recording = false;
    // The title is kept, so a stopped snapshot still carries the last meeting's title.
    t.start_time.reset();
}

void rename(RecordingTimer& t, const std::string& title) { t.title = title; }

}  // namespace timer

namespace commands {

namespace {
// Sent while the caller holds the lock, so events leave in the order of the changes.
void send_update(const appshell::AppHandle& app, const TimerState& s) {
    auto r = app.emit("backend-timer-update", to_json(s));
    if (!r) print_out("Failed to emit timer update event: " + r.error().text);
}
}  // namespace

TimerState start_timer(const appshell::AppHandle& app, const RecordingStateManager& state, const std::string& title) {
    std::lock_guard lock(state.inner->mutex);
    print_out("Starting recording timer with title: " + title);
    auto& t = state.inner->value;
    timer::start(t, title, TimerClock::now());
    // Taken just after the start, so a fresh start normally reports 0 seconds, while a start on a
    // running timer reports the time since its first start.
    auto s = timer::snapshot(t, TimerClock::now());
    send_update(app, s);
    return s;
}

TimerState stop_timer(const appshell::AppHandle& app, const RecordingStateManager& state) {
    std::lock_guard lock(state.inner->mutex);
    print_out("Stopping recording timer");
    auto& t = state.inner->value;
    timer::stop(t);
    auto s = timer::snapshot(t, TimerClock::now());
    send_update(app, s);
    return s;
}

TimerState get_timer_state(const appshell::AppHandle&, const RecordingStateManager& state) {
    std::lock_guard lock(state.inner->mutex);
    return timer::snapshot(state.inner->value, TimerClock::now());
}

void update_recording_title(const appshell::AppHandle& app, const RecordingStateManager& state,
                            const std::string& title) {
    std::lock_guard lock(state.inner->mutex);
    auto& t = state.inner->value;
    timer::rename(t, title);
    send_update(app, timer::snapshot(t, TimerClock::now()));
}

}  // namespace commands
}  // namespace tesmors
