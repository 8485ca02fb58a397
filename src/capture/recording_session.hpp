#pragma once
// What both recorders share: the capture flag, the stream that records now, and the start
// and stop sequence around them.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "capture/callbacks.hpp"
#include "capture/host.hpp"
#include "capture/wav_writer.hpp"
#include "common/error.hpp"

namespace tesmors::audio {

// The stream a recorder records with now; replacing or clearing it ends that stream's capture
// and completes its file.
struct ActiveStream {
    std::mutex mutex;
    std::optional<Stream> stream;
    std::filesystem::path path;             // the file it writes
    std::weak_ptr<LockedWavWriter> writer;  // for the silence up to the stop; owned by the stream
};

class RecordingSession {
public:
    // Builds the input stream writing into `writer`, or fails; called once the file exists.
    using BuildStream = std::function<Result<Stream>(const CaptureFlag& is_capturing, const SharedWavWriter& writer)>;

    // `prefix` starts the printed lines ("[MIC AUDIO] ").
    explicit RecordingSession(std::string_view prefix);
    ~RecordingSession();
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    // Sets the capture flag, creates the missing folders of `path` ("Failed to create output
    // directory"), the file and its writer ("Failed to create WAV writer"), builds the stream,
    // runs `before_play`, starts the stream and only then replaces the running one. A failed
    // start leaves a running stream untouched. `started_ns` (monotonic clock) is when the
    // recorder was asked to start: the track's time zero, for hosts that keep time.
    Status<> start(const std::string& path, const WavFormat& format, const BuildStream& build, std::int64_t started_ns,
                   const std::function<void()>& before_play = {});
    // Clears the flag, fills the track with silence up to now where its device delivered
    // nothing, and drops the stream, which completes the file.
    void stop();

    bool is_capturing() const { return is_capturing_->load(); }

private:
    std::string prefix_;
    CaptureFlag is_capturing_;
    std::shared_ptr<ActiveStream> active_;
};

// Shared steps, exposed for tests.
Status<> create_parent_folder(const std::string& path);
Result<SharedWavWriter> create_wav_writer(const std::string& path, const WavFormat& format);

}  // namespace tesmors::audio
