#pragma once
// The screen-capture layer: the displays that can be captured (those of the X server) and
// capture streams that deliver the computer's output sound (the default sink's monitor on the
// PulseAudio server) as per-channel 32-bit float sample buffers on a serial queue.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/screencapture/serial_queue.hpp"

namespace tesmors::platform::audio::pulse {
class Connection;
class RecordStream;
}  // namespace tesmors::platform::audio::pulse

namespace tesmors::platform::screencapture {

struct CaptureError {
    std::string localized_description;
};

struct Display {
    std::uint32_t display_id = 0;  // stable while the X server runs
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct ShareableContent {
    std::vector<std::shared_ptr<const Display>> displays;
};

// Asks for the displays; `completion` runs on another thread with the content or an error.
// Without a display server the content holds no display.
using ShareableContentHandler = std::function<void(std::shared_ptr<ShareableContent>, std::optional<CaptureError>)>;
void get_shareable_content(ShareableContentHandler completion);

// Where the displays come from: the X server unless a test stands in another source.
struct ContentAnswer {
    std::shared_ptr<ShareableContent> content;
    std::optional<CaptureError> error;
};
using ContentSource = std::function<ContentAnswer()>;
ContentAnswer list_x_displays();
// An empty source goes back to the X server. Returns the previous one (empty for X).
ContentSource replace_content_source(ContentSource source);

struct StreamConfiguration {
    bool captures_audio = false;
    bool excludes_current_process_audio = false;
    std::uint32_t sample_rate = 48000;
    std::uint32_t channel_count = 2;
};

class ContentFilter {
public:
    ContentFilter(std::shared_ptr<const Display> display, std::vector<std::uint32_t> excluding_windows)
        : display_(std::move(display)), excluded_(std::move(excluding_windows)) {}
    const std::shared_ptr<const Display>& display() const { return display_; }

private:
    std::shared_ptr<const Display> display_;
    std::vector<std::uint32_t> excluded_;
};

enum class OutputType : int { Screen = 0, Audio = 1 };

// A media time: value / timescale seconds.
struct Time {
    std::int64_t value = 0;
    std::int32_t timescale = 0;
};

struct AudioBuffer {
    std::uint32_t number_channels = 0;
    std::uint32_t data_byte_size = 0;
    const void* data = nullptr;
};

// Keeps a sample buffer's data alive.
class BlockBuffer {
public:
    BlockBuffer() = default;
    explicit BlockBuffer(std::shared_ptr<const void> data) : data_(std::move(data)) {}
    bool empty() const { return !data_; }
    void release() { data_.reset(); }

private:
    std::shared_ptr<const void> data_;
};

namespace status {
constexpr std::int32_t ok = 0;
constexpr std::int32_t array_too_small = -12737;  // the buffer list has room for fewer buffers
constexpr std::int32_t no_data = -12782;          // the sample buffer holds no audio
}  // namespace status
constexpr std::uint32_t kAudioBufferListAssure16ByteAlignment = 1;

// Audio of one delivery: one buffer of 32-bit floats per channel, and its presentation time.
class SampleBuffer {
public:
    SampleBuffer(std::vector<std::vector<float>> channels, Time presentation_time);
    Time presentation_time_stamp() const { return pts_; }
    std::size_t channel_count() const { return planes_ ? planes_->size() : 0; }
    // Fills `list` with one buffer per channel and retains the data in `block`. A status other
    // than status::ok leaves `block` empty.
    std::int32_t audio_buffer_list_with_retained_block_buffer(std::span<AudioBuffer> list,
                                                              std::uint32_t& number_buffers, std::uint32_t flags,
                                                              BlockBuffer& block) const;

private:
    std::shared_ptr<const std::vector<std::vector<float>>> planes_;
    Time pts_;
};

class Stream;

class StreamOutput {
public:
    virtual ~StreamOutput() = default;
    virtual void stream_did_output_sample_buffer(Stream& stream, const SampleBuffer& buffer, OutputType type) = 0;
};

class Stream : public std::enable_shared_from_this<Stream> {
public:
    static std::shared_ptr<Stream> create(const ContentFilter& filter, const StreamConfiguration& config);
    // Follows the computer's output: when the default sink changes or goes away, capture moves
    // to the new default sink's monitor.
    // Ends delivery: no buffer reaches an output after this returns, and the outputs are released.
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // The stream keeps the output and the queue until it is released.
    std::optional<CaptureError> add_stream_output(std::shared_ptr<StreamOutput> output, OutputType type,
                                                  std::shared_ptr<SerialQueue> queue);
    // `completion` runs on another thread once capture runs, or with the reason it does not.
    // Capture runs once the first sound has arrived: a monitor whose sink was idle or suspended
    // delivers nothing until the sink renders again (a null sink's first block comes up to 2 s
    // after the connect). A device that stays silent longer (a sink suspended by its user) is
    // taken as running after kFirstSoundWithin; a give-up of the caller's thread cuts the wait
    // short with an error.
    void start_capture(std::function<void(std::optional<CaptureError>)> completion);
    static constexpr std::chrono::milliseconds kFirstSoundWithin{4000};

private:
    Stream(ContentFilter filter, StreamConfiguration config);
    std::optional<CaptureError> start();
    // Opens the default sink's monitor unless it is the one recorded already (and alive).
    std::optional<CaptureError> open_default_monitor(bool force);
    void request_recheck();
    void follow();
    void deliver(const float* frames, std::size_t count, std::int64_t capture_ns);

    struct Output {
        std::shared_ptr<StreamOutput> output;
        OutputType type;
        std::shared_ptr<SerialQueue> queue;
    };
    ContentFilter filter_;
    StreamConfiguration config_;
    std::mutex mutex_;  // outputs_, starting_, delivered_
    std::vector<Output> outputs_;
    bool starting_ = false;
    bool delivered_ = false;                // a block has arrived
    std::condition_variable delivered_cv_;  // ... signalled with mutex_
    std::unique_ptr<audio::pulse::RecordStream> record_;

    // The follower: its thread, the state it waits on, and what it records now.
    std::mutex follow_mutex_;
    std::condition_variable follow_cv_;
    bool recheck_ = false;
    bool stopping_ = false;
    std::atomic<bool> giving_up_{false};  // the follower leaves its call on the server
    std::thread follower_;
    std::shared_ptr<audio::pulse::Connection> conn_;  // follower thread (and start) only
    std::uint64_t listener_ = 0;
    std::string monitor_;
    std::atomic<bool> record_failed_{false};
};

}  // namespace tesmors::platform::screencapture
