#pragma once
// The three managed states shared by the commands. Each is a one-field wrapper around a
// shared handle to a mutex-guarded record that lives for the whole process.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/audio_recorder.hpp"
#include "capture/system_audio_recorder.hpp"

namespace tesmors {

template <class T>
struct Guarded {
    template <class... A>
    explicit Guarded(A&&... a) : value(std::forward<A>(a)...) {}
    std::mutex mutex;  // plain, non-recursive, no poisoning
    T value;
};

// Monotonic uptime clock: unaffected by wall-clock changes.
using TimerClock = std::chrono::steady_clock;

struct RecordingTimer {
    std::string title;
    std::optional<TimerClock::time_point> start_time;
    bool is_recording = false;
};

// `closed` is set once when the app ends: from then on a start records nothing.
struct AudioState {
    std::shared_ptr<Guarded<audio::AudioRecorder>> inner;
    std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
};
struct SystemAudioState {
    std::shared_ptr<Guarded<audio::SystemAudioRecorder>> inner;
    std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
};
struct RecordingStateManager {
    std::shared_ptr<Guarded<RecordingTimer>> inner = std::make_shared<Guarded<RecordingTimer>>();
};

}  // namespace tesmors
