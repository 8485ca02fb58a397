#pragma once
// The system-sound recorder: records what the computer plays into a mono WAV file of 16-bit
// samples, falling back to the microphone when no system-sound source can be found.
#include <atomic>
#include <string>

#include "capture/recording_session.hpp"
#include "common/error.hpp"

namespace tesmors::audio {

class SystemAudioRecorder {
public:
    SystemAudioRecorder();
    ~SystemAudioRecorder();
    SystemAudioRecorder(const SystemAudioRecorder&) = delete;
    SystemAudioRecorder& operator=(const SystemAudioRecorder&) = delete;

    Status<> start_recording(const std::string& path);
    Status<> stop_recording();

    bool is_capturing() const { return session_.is_capturing(); }
    // From any thread, without the recorder's lock: a start under way gives up its calls on the
    // sound server while this is set, so a stop waiting behind it is not held up by a stalled
    // server.
    void interrupt_start(bool on) { interrupt_start_ = on; }

private:
    RecordingSession session_;
    std::atomic<bool> interrupt_start_{false};
};

}  // namespace tesmors::audio
