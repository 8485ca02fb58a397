#pragma once
// The microphone recorder: records the default input device into a WAV file of 16-bit samples
// with the device's own channels and rate.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/callbacks.hpp"
#include "capture/host.hpp"
#include "common/error.hpp"

namespace tesmors::audio {

// The stream a recorder records with now; replacing or clearing it ends that stream's capture
// and completes its file.
struct ActiveStream {
    std::mutex mutex;
    std::optional<Stream> stream;
    std::filesystem::path path;  // the file it writes
};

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

    bool is_capturing() const { return is_capturing_->load(); }

private:
    template <class T>
    Result<Stream> create_stream(const Device& device, const DeviceConfig& config, const SharedWavWriter& writer);

    CaptureFlag is_capturing_;
    std::shared_ptr<ActiveStream> active_stream_;
};

// Shared by both recorders: creates the missing folders of `path` ("Failed to create output
// directory"), then the file and its writer ("Failed to create WAV writer").
Status<> create_parent_folder(const std::string& path);
Result<SharedWavWriter> create_wav_writer(const std::string& path, const WavFormat& format);
// Stores `stream` (writing `path`) as the active one, dropping the old one under the lock.
void replace_active_stream(ActiveStream& active, std::optional<Stream> stream, std::filesystem::path path = {});
// A start into the very file the running stream writes ends that stream first: two writers
// on one file would interleave their data and headers.
void release_same_file(ActiveStream& active, const std::string& path);

}  // namespace tesmors::audio
