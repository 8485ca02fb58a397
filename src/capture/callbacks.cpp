/*
 * Builds the audio-thread callbacks that turn each delivered buffer into 16-bit samples on a
 * shared WAV writer. Under the writer's lock, place first fills any lag on the track's clock with
 * silence and counts the buffer's frames. The buffer is then converted in stack blocks of kBlock
 * values and written, and note keeps one error report per run of failed writes. The clock,
 * received and failing fields of the writer are shared by all of these steps and by outside
 * callers of fill_gap_until.
 */
#include "capture/callbacks.hpp"

#include <time.h>

#include <algorithm>
#include <array>
#include <span>

#include "capture/convert.hpp"
#include "common/print.hpp"

namespace tesmors::audio {

namespace {

// Converted samples go through a block on the stack: no allocation on the audio thread.
constexpr std::size_t kBlock = 4096;

// A 128-bit integer, so the product of elapsed nanoseconds and rate in fill_gap_until cannot
// overflow; in 64 bits it would after about 53 hours at 48000 Hz.
__extension__ typedef __int128 i128;

std::int64_t nanos_of(const StreamTime& t) { return t.secs * 1'000'000'000 + t.nanos; }

// A failure is reported once, when writing starts failing, not for every sample it loses; a
// write that succeeds again re-arms the report.
void note(LockedWavWriter& w, const Status<>& r) {
    // A success clears the flag, so the next failure is printed again.
    if (r) {
        w.failing = false;
        return;
    }
    if (w.failing) return;
    w.failing = true;
    print_err("Error writing sample: " + r.error().message());
}

void write_block(LockedWavWriter& w, std::span<const std::int16_t> block) {
    std::size_t taken = 0;
    note(w, w.writer->write_samples(block, taken));
}

// With the writer locked: the block's first frame was captured at `times.capture`; a lagging
// track gets silence first. Then the block's frames count on the track's clock.
void place(LockedWavWriter& w, const InputTimes& times, std::size_t frames) {
    // received is set before the gap check, so the first buffer that carries a capture time
    // already pulls the track up to that time with silence.
    w.received = true;
    // A capture time of zero means the buffer carries none, and no gap is filled.
    if (times.capture.secs != 0 || times.capture.nanos != 0) fill_gap_until(w, nanos_of(times.capture));
    w.clock.frames += frames;
}

void convert(const float* in, std::size_t n, std::int16_t* out) { float_block_to_i16(in, n, out); }
void convert(const std::int16_t* in, std::size_t n, std::int16_t* out) { i16_block_to_i16(in, n, out); }

}  // namespace

std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void fill_gap_until(LockedWavWriter& w, std::int64_t at_ns) {
    TrackClock& c = w.clock;
    if (!w.received || c.origin_ns == 0 || c.rate == 0 || at_ns <= c.origin_ns) return;
    const auto due = static_cast<std::int64_t>(static_cast<i128>(at_ns - c.origin_ns) * c.rate / 1'000'000'000);
    const std::int64_t gap = due - static_cast<std::int64_t>(c.frames);
    // The threshold is rate × 50 ms, 2400 frames at 48000 Hz. With 96000 frames due after 2 s and
    // 95000 written, the gap of 1000 is left alone; with 90000 written, 6000 frames of silence go
    // in. A track ahead of its clock gives a negative gap and returns here.
    if (gap < static_cast<std::int64_t>(c.rate) * kGapToFill.count() / 1000) return;
    std::size_t taken = 0;
    note(w, w.writer->write_silence(static_cast<std::size_t>(gap) * w.channels, taken));
    c.frames += static_cast<std::uint64_t>(gap);
}

template <class T>
DataCallback mic_data_callback(CaptureFlag is_capturing, SharedWavWriter writer) {
    return [is_capturing = std::move(is_capturing), writer = std::move(writer)](const InputData& data,
                                                                                const InputTimes& times) {
        // Checked before the lock: while capture is off the buffer is dropped and the clock does
        // not move.
        if (!is_capturing->load()) return;
        std::span<const T> samples = data.as<T>();
        std::array<std::int16_t, kBlock> block;
        // One lock for the whole buffer, so its silence, clock update and samples are not
        // interleaved with another user of the writer.
        std::lock_guard lock(writer->mutex);
        place(*writer, times, samples.size() / std::max<std::uint16_t>(writer->channels, 1));
        // Blocks are cut by samples, not frames, since every channel is kept.
        for (std::size_t at = 0; at < samples.size(); at += kBlock) {
            const std::size_t n = std::min(kBlock, samples.size() - at);
            convert(samples.data() + at, n, block.data());
            write_block(*writer, {block.data(), n});
        }
    };
}

template <class T>
DataCallback system_data_callback(CaptureFlag is_capturing, SharedWavWriter writer, std::uint16_t channels) {
    return [is_capturing = std::move(is_capturing), writer = std::move(writer), channels](const InputData& data,
                                                                                          const InputTimes& times) {
        if (!is_capturing->load()) return;
        // No channels: nothing is counted or written, and the lock is not taken.
        if (channels == 0) return;
        std::span<const T> samples = data.as<T>();
        const std::size_t frames = samples.size() / channels;
        std::array<std::int16_t, kBlock> block;
        std::lock_guard lock(writer->mutex);
        place(*writer, times, frames);
        // Blocks are cut by frames here; each frame yields one mono value, so n frames read n ×
        // channels inputs.
        for (std::size_t at = 0; at < frames; at += kBlock) {
            const std::size_t n = std::min(kBlock, frames - at);
            mono_block_to_i16(samples.data() + at * channels, n, channels, block.data());
            write_block(*writer, {block.data(), n});
        }
    };
}

template DataCallback mic_data_callback<std::int16_t>(CaptureFlag, SharedWavWriter);
template DataCallback mic_data_callback<float>(CaptureFlag, SharedWavWriter);
template DataCallback system_data_callback<std::int16_t>(CaptureFlag, SharedWavWriter, std::uint16_t);
template DataCallback system_data_callback<float>(CaptureFlag, SharedWavWriter, std::uint16_t);

ErrorCallback stream_error_callback() {
    return [](const AudioError& e) { print_err("An error occurred on stream: " + e.text()); };
}

}  // namespace tesmors::audio
