#pragma once
// System-sound recorder (placeholder until capture lands).
#include <string>

#include "common/error.hpp"

namespace tesmors::audio {

class SystemAudioRecorder {
public:
    SystemAudioRecorder() = default;
    ~SystemAudioRecorder() { (void)stop_recording(); }
    SystemAudioRecorder(const SystemAudioRecorder&) = delete;
    SystemAudioRecorder& operator=(const SystemAudioRecorder&) = delete;

    Status<> start_recording(const std::string& path);
    Status<> stop_recording();
};

}  // namespace tesmors::audio
