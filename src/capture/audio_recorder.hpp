#pragma once
// Microphone recorder (placeholder until capture lands).
#include <string>

#include "common/error.hpp"

namespace tesmors::audio {

class AudioRecorder {
public:
    AudioRecorder() = default;
    ~AudioRecorder() { (void)stop_recording(); }
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    Status<> start_recording(const std::string& path);
    Status<> stop_recording();
};

}  // namespace tesmors::audio
