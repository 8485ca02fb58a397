#pragma once
// The microphone recorder: records the default input device into a WAV file of 16-bit samples
// with the device's own channels and rate.
#include <atomic>
#include <string>

#include "capture/recording_session.hpp"
#include "common/error.hpp"

namespace tesmors::audio {

class AudioRecorder {
public:
    AudioRecorder();
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Succeeds once the new stream runs and writes into a new file at `path`; a running
    // stream is replaced only then. A failed start leaves a running stream untouched.
    Status<> start_recording(const std::string& path);
    // Always succeeds; afterwards no stream runs and the last file is complete.
    Status<> stop_recording();

    bool is_capturing() const { return session_.is_capturing(); }
    // From any thread, without the recorder's lock: a start under way gives up its calls on the
    // sound server while this is set, so a stop waiting behind it is not held up by a stalled
    // server.
    void interrupt_start(bool on) { interrupt_start_ = on; }

private:
    template <class T>
    static Result<Stream> create_stream(const Device& device, const DeviceConfig& config,
                                        const CaptureFlag& is_capturing, const SharedWavWriter& writer);

    RecordingSession session_;
    std::atomic<bool> interrupt_start_{false};
};

}  // namespace tesmors::audio
