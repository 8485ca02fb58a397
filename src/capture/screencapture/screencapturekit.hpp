#pragma once
// The ScreenCaptureKit host: every shareable display is an input device whose stream delivers
// the computer's output sound as interleaved stereo 32-bit floats at 48000 Hz.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/audio_types.hpp"
#include "platform/screencapture/screencapture.hpp"

namespace tesmors::audio::screencapturekit {

namespace sc = platform::screencapture;

using BackendErrorCallback = std::function<void(const BackendError&)>;

class Stream;

class Device {
public:
    explicit Device(std::shared_ptr<const sc::Display> display) : display_(std::move(display)) {}
    // "Display " and the display id; never fails.
    std::string name() const;
    std::uint32_t display_id() const { return display_->display_id; }
    Result<Stream, BackendError> build_input_stream(const StreamParams& params, SampleType sample_type,
                                                    DataCallback data_callback,
                                                    BackendErrorCallback error_callback) const;

private:
    std::shared_ptr<const sc::Display> display_;
};

namespace enumerate {

// The displays of one shareable-content query, in the layer's order, handed out one by one.
class Devices {
public:
    // Waits, without a deadline, for the layer's answer.
    static Result<Devices, BackendError> create();
    std::optional<Device> next();

private:
    std::deque<Device> devices_;
};

}  // namespace enumerate

struct CapturerInner {
    std::vector<float> scratch;
    StreamParams params;
    SampleType sample_type = SampleType::F32;
    DataCallback data_callback;
    BackendErrorCallback error_callback;
};

// The stream output: turns each audio sample buffer into one interleaved block for the data
// callback. Runs on the stream's serial queue only, so its state needs no lock.
class Capturer final : public sc::StreamOutput {
public:
    static std::shared_ptr<Capturer> with(CapturerInner inner);
    void stream_did_output_sample_buffer(sc::Stream& stream, const sc::SampleBuffer& buffer,
                                         sc::OutputType type) override;
    // Frees the scratch list and both callbacks (the data callback may own a WAV writer).
    ~Capturer() override;

    std::size_t scratch_len() const { return inner_.scratch.size(); }

private:
    explicit Capturer(CapturerInner inner) : inner_(std::move(inner)) {}
    CapturerInner inner_;
};

struct StreamInner {
    StreamInner(std::shared_ptr<Capturer> c, std::shared_ptr<sc::Stream> s)
        : capturer(std::move(c)), stream(std::move(s)) {}
    // The capturer goes first; the capture stream keeps its own reference until delivery ends.
    ~StreamInner() {
        capturer.reset();
        stream.reset();
    }
    StreamInner(const StreamInner&) = delete;
    StreamInner& operator=(const StreamInner&) = delete;

    std::shared_ptr<Capturer> capturer;
    std::shared_ptr<sc::Stream> stream;
    bool playing = false;
};

// A handle used by one thread at a time; dropping the last one ends the stream.
class Stream {
public:
    explicit Stream(std::shared_ptr<StreamInner> inner) : inner_(std::move(inner)) {}
    // Waits, without a deadline, until capture has started. A second play sends nothing.
    Status<BackendError> play();
    bool playing() const { return inner_->playing; }

private:
    std::shared_ptr<StreamInner> inner_;
};

// Time stamps of a sample buffer (exposed for tests).
StreamTime capture_time(sc::Time pts);
StreamTime frames_delay(std::size_t frames, std::uint32_t sample_rate);
StreamTime add_times(StreamTime a, StreamTime b, std::int64_t extra_nanos);
std::string status_text(std::int32_t status);

}  // namespace tesmors::audio::screencapturekit
