/*
 * Connects the screen-capture layer to the audio host interface: it lists displays as devices,
 * builds and starts their streams, and turns each audio sample buffer into an interleaved stereo
 * float block with time stamps. The layer's asynchronous answers (shareable content, capture
 * start) become blocking calls through a Completion channel whose receiver waits with no deadline.
 * A built Stream owns a Capturer, which is registered as the layer stream's audio output on a
 * serial queue. For each delivered buffer the Capturer interleaves the samples into its reusable
 * scratch vector and calls the data callback. Time arithmetic runs in 128-bit nanoseconds and
 * saturates to the StreamTime range.
 */
#include "capture/screencapture/screencapturekit.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "capture/screencapture/completion.hpp"

namespace tesmors::audio::screencapturekit {

namespace {

// 128 bits hold seconds times 1e9 plus nanoseconds for any int64 seconds without overflow;
// __extension__ keeps pedantic builds from warning about the type.
__extension__ typedef __int128 i128;

constexpr std::int64_t kNanos = 1'000'000'000;

// Splits nanoseconds into seconds and a part in [0, 999999999], flooring toward minus infinity, so
// -1 ns becomes secs -1 and nanos 999999999. Seconds beyond int64 saturate to the nearest limit.
StreamTime from_nanos(i128 ns) {
    i128 secs = ns / kNanos;
    i128 rem = ns % kNanos;
    if (rem < 0) {
        rem += kNanos;
        --secs;
    }
    if (secs > std::numeric_limits<std::int64_t>::max()) return {std::numeric_limits<std::int64_t>::max(), 999'999'999};
    if (secs < std::numeric_limits<std::int64_t>::min()) return {std::numeric_limits<std::int64_t>::min(), 0};
    return {static_cast<std::int64_t>(secs), static_cast<std::uint32_t>(rem)};
}

// Exact: the largest int64 seconds times 1e9 is about 9.2e27, far below the 128-bit limit of about
// 1.7e38.
i128 to_nanos(StreamTime t) { return static_cast<i128>(t.secs) * kNanos + t.nanos; }

}  // namespace

// Whole seconds come from integer division and the remainder is scaled to nanoseconds. For
// example, value 144000 at timescale 48000 gives 3 s and 0 ns, and value 1 at timescale 3 gives 0
// s and 333333333 ns.
StreamTime capture_time(sc::Time pts) {
    // A zero timescale is an invalid time: reported as time zero.
    if (pts.timescale == 0) return {};
    // Division truncates toward zero, so a negative value leaves a negative remainder; from_nanos
    // floors the sum. For example, value -1 at timescale 3 gives secs -1 and nanos 666666667.
    std::int64_t secs = pts.value / pts.timescale;
    i128 nanos = static_cast<i128>(pts.value % pts.timescale) * kNanos / pts.timescale;
    return from_nanos(static_cast<i128>(secs) * kNanos + nanos);
}

StreamTime frames_delay(std::size_t frames, std::uint32_t sample_rate) {
    double d = static_cast<double>(frames) / static_cast<double>(sample_rate);
    auto saturate_u64 = [](double v) -> std::uint64_t {
        if (!(v > 0)) return 0;  // NaN too
        if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
        return static_cast<std::uint64_t>(v);
    };
    std::uint64_t secs = saturate_u64(d);
    double fraction = d - std::trunc(d);
    double n = fraction * 1e9;
    // The fraction is below 1, so n stays under 1e9; NaN and negatives give 0.
    std::uint64_t nanos = !(n > 0) ? 0 : n >= 4294967295.0 ? 4294967295u : static_cast<std::uint64_t>(n);
    i128 total = static_cast<i128>(secs) * kNanos + nanos;
    return from_nanos(total);
}

// The sum runs in 128-bit nanoseconds, so a carry past a second and a negative extra both
// normalise in from_nanos.
StreamTime add_times(StreamTime a, StreamTime b, std::int64_t extra_nanos) {
    return from_nanos(to_nanos(a) + to_nanos(b) + extra_nanos);
}

// Shows the code in decimal, and also as a four-character code when all four bytes, read high to
// low, are printable ASCII; otherwise it uses eight hex digits. For example, -50 has bytes FF FF
// FF CE, which are not printable, so it reads 0xFFFFFFCE.
std::string status_text(std::int32_t status) {
    auto code = static_cast<std::uint32_t>(status);
    char chars[4] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
                     static_cast<char>(code)};
    bool printable = true;
    for (char c : chars) printable = printable && c >= 0x20 && c < 0x7f;
    // 16 bytes fit either form: quotes, four chars and NUL take 7, and "0x", eight digits and NUL
    // take 11. The %.4s limit keeps the unterminated chars from being overread.
    char fourcc[16];
    if (printable)
        std::snprintf(fourcc, sizeof fourcc, "'%.4s'", chars);
    else
        std::snprintf(fourcc, sizeof fourcc, "0x%08X", code);
    return "status " + std::to_string(status) + " (four-character code " + fourcc +
           "): the audio buffer list of a sample buffer could not be read";
}

// ---- devices -------------------------------------------------------------------------------

std::string Device::name() const { return "Display " + std::to_string(display_->display_id); }

namespace enumerate {

// The handler sends one answer per call: the layer's error, the content, or a generic failure when
// it got neither. This thread then blocks on the receiver.
Result<Devices, BackendError> Devices::create() {
    using Answer = Result<std::shared_ptr<sc::ShareableContent>, BackendError>;
    auto [tx, rx] = Completion<Answer>::channel();
    sc::get_shareable_content(
        [tx](std::shared_ptr<sc::ShareableContent> content, std::optional<sc::CaptureError> error) {
            if (error)
                tx.send(BackendError{error->localized_description});
            else if (content)
                tx.send(std::move(content));
            else
                tx.send(BackendError{"Failed to get current shareable content"});
        });
    std::optional<Answer> answer = rx.recv();
    // A receive that ends without a message gets the same generic failure text.
    if (!answer) return BackendError{"Failed to get current shareable content"};
    if (!*answer) return answer->error();
    Devices devices;
    // Each display becomes one Device, kept in the layer's order.
    for (const auto& display : answer->value()->displays) devices.devices_.emplace_back(display);
    return devices;
}

// Hands each device out once, front first, and returns empty after the last.
std::optional<Device> Devices::next() {
    if (devices_.empty()) return std::nullopt;
    Device d = std::move(devices_.front());
    devices_.pop_front();
    return d;
}

}  // namespace enumerate

// ---- streams -------------------------------------------------------------------------------

Result<Stream, BackendError> Device::build_input_stream(const StreamParams& params, SampleType sample_type,
                                                        DataCallback data_callback,
                                                        BackendErrorCallback error_callback) const {
    // The layer delivers 32-bit floats only; blocks of another type would be misread.
    if (sample_type != SampleType::F32)
        return BackendError{"The screen-capture source delivers 32-bit float samples only"};
    // The layer delivers sample buffers on this queue, which is why the Capturer's state needs no
    // lock.
    auto queue = std::make_shared<sc::SerialQueue>();
    sc::StreamConfiguration config;
    config.captures_audio = true;
    // The capture keeps this process's own sound too.
    config.excludes_current_process_audio = false;
    sc::ContentFilter filter(display_, {});
    auto stream = sc::Stream::create(filter, config);
    // The capturer keeps the params (their sample rate times the delay stamp), the sample type and
    // both callbacks. Its scratch starts empty and grows on the first buffer.
    auto capturer =
        Capturer::with(CapturerInner{{}, params, sample_type, std::move(data_callback), std::move(error_callback)});
    // If the output cannot be attached, no Stream is made, and the capturer and layer stream are
    // released on return.
    if (auto error = stream->add_stream_output(capturer, sc::OutputType::Audio, queue))
        return BackendError{error->localized_description};
    return Stream(std::make_shared<StreamInner>(std::move(capturer), std::move(stream)));
}

// A playing stream returns at once. Otherwise the start request's handler sends an optional error
// and this call waits for it. playing is set only after a clean answer, so a failed play can be
// tried again.
Status<BackendError> Stream::play() {
    StreamInner& inner = *inner_;
    if (inner.playing) return Unit{};
    using Answer = std::optional<BackendError>;  // empty: capture started
    auto [tx, rx] = Completion<Answer>::channel();
    inner.stream->start_capture([tx](std::optional<sc::CaptureError> error) {
        tx.send(error ? Answer(BackendError{error->localized_description}) : Answer());
    });
    std::optional<Answer> answer = rx.recv();
    if (!answer) return BackendError{"Starting the capture ended without an answer"};
    if (*answer) return **answer;
    inner.playing = true;
    return Unit{};
}

// ---- the capturer --------------------------------------------------------------------------

std::shared_ptr<Capturer> Capturer::with(CapturerInner inner) {
    // The constructor is private, so make_shared cannot reach it, and with() is the only way to
    // get a Capturer.
    return std::shared_ptr<Capturer>(new Capturer(std::move(inner)));
}

Capturer::~Capturer() = default;

// Non-audio outputs are ignored. The entry time is taken first so the time spent reading and
// interleaving can be added to the callback stamp.
void Capturer::stream_did_output_sample_buffer(sc::Stream&, const sc::SampleBuffer& buffer, sc::OutputType type) {
    if (type != sc::OutputType::Audio) return;
    const auto entry = std::chrono::steady_clock::now();

    // number_buffers goes in by reference and is read back as the count; it is clamped to the
    // array's two entries before any indexing.
    std::array<sc::AudioBuffer, 2> list{};
    std::uint32_t number_buffers = 2;
    sc::BlockBuffer block;
    std::int32_t status = buffer.audio_buffer_list_with_retained_block_buffer(
        list, number_buffers, sc::kAudioBufferListAssure16ByteAlignment, block);
    if (status != sc::status::ok) {
        // On this failure the retained block is released, and the error goes to the error callback
        // instead of data to the data callback.
        block.release();
        if (inner_.error_callback) inner_.error_callback(BackendError{status_text(status)});
        return;
    }
    if (number_buffers == 0) return;
    number_buffers = std::min<std::uint32_t>(number_buffers, 2);

    // The frame count comes from the first buffer alone. For example, 4096 bytes of floats give
    // 1024 frames, so total is 2048 interleaved samples.
    const std::size_t frames = list[0].data_byte_size / sample_type_width(inner_.sample_type);
    // A one-buffer list (mono) goes out on both channels, so the stream stays stereo.
    const std::size_t total = 2 * frames;
    // Scratch only grows, so buffers no larger than earlier ones cause no allocation on the queue.
    // It may hold more than total values, which is why the block is built with total and not with
    // the scratch size.
    if (inner_.scratch.size() < total) inner_.scratch.resize(total, 0.0f);

    const sc::AudioBuffer& left = list[0];
    // With one buffer, right aliases left, so the mono samples go to both channels.
    const sc::AudioBuffer& right = number_buffers > 1 ? list[1] : list[0];
    // Never read past what each buffer holds, whatever the frame count says.
    const std::size_t left_n = left.data ? left.data_byte_size / sizeof(float) : 0;
    const std::size_t right_n = right.data ? right.data_byte_size / sizeof(float) : 0;
    const auto* l = static_cast<const float*>(left.data);
    const auto* r = static_cast<const float*>(right.data);
    // The restrict promise holds because scratch is separate from the layer's buffers; this lets
    // the loop below vectorise.
    float* __restrict out = inner_.scratch.data();
    // Where both buffers hold the frame, a plain interleave (which vectorises); past the end
    // of a short buffer, zeros.
    const std::size_t both = std::min({frames, left_n, right_n});
    for (std::size_t k = 0; k < both; ++k) {
        out[2 * k] = l[k];
        out[2 * k + 1] = r[k];
    }
    // Runs only when a buffer holds fewer floats than the frame count. For example, with 1024
    // frames and right_n 1000, right channels 1000 to 1023 become 0.0.
    for (std::size_t k = both; k < frames; ++k) {
        out[2 * k] = k < left_n ? l[k] : 0.0f;
        out[2 * k + 1] = k < right_n ? r[k] : 0.0f;
    }

    InputData data(inner_.scratch.data(), total, inner_.sample_type);
    // The capture stamp is the buffer's presentation time. The other stamp adds the buffer's
    // duration and the time spent here: capture at 10 s, 1024 frames at 48000 Hz and 50000 ns
    // spent give 10.021383333 s.
    StreamTime capture = capture_time(buffer.presentation_time_stamp());
    StreamTime delay = frames_delay(frames, inner_.params.sample_rate);
    auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - entry).count();
    InputTimes times{add_times(capture, delay, spent), capture};
    if (inner_.data_callback) inner_.data_callback(data, times);
    block.release();
}

}  // namespace tesmors::audio::screencapturekit
