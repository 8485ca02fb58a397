/*
 * Gives both recorders a start that always fails with an error saying the recording is not built,
 * and a stop that succeeds without doing anything.
 */
#include "capture/audio_recorder.hpp"
#include "capture/system_audio_recorder.hpp"

namespace tesmors::audio {
Status<> AudioRecorder::start_recording(const std::string&) { return Error("Microphone recording is not built yet"); }
Status<> AudioRecorder::stop_recording() { return ok_status(); }
Status<> SystemAudioRecorder::start_recording(const std::string&) { return Error("System-audio recording is not built yet"); }
Status<> SystemAudioRecorder::stop_recording() { return ok_status(); }
}  // namespace tesmors::audio
