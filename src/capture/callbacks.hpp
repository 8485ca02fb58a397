#pragma once
// The input callbacks of the two recorders. They run on the audio layer's thread; each reads
// the recorder's capture flag once per buffer before anything else, converts the whole buffer
// and appends it under one lock of the WAV writer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "capture/audio_types.hpp"
#include "capture/wav_writer.hpp"

namespace tesmors::audio {

using CaptureFlag = std::shared_ptr<std::atomic<bool>>;

// Writes every sample as delivered (all channels). T is std::int16_t or float.
template <class T>
DataCallback mic_data_callback(CaptureFlag is_capturing, SharedWavWriter writer);

// Down-mixes every buffer of `channels` interleaved channels to mono, then writes it.
template <class T>
DataCallback system_data_callback(CaptureFlag is_capturing, SharedWavWriter writer, std::uint16_t channels);

// Prints the stream error on standard error; nothing else.
ErrorCallback stream_error_callback();

// A gap this long or longer on the recording's clock (a device that delivered nothing, a
// change of device) is filled with silence, so the track keeps time with the meeting.
inline constexpr std::chrono::milliseconds kGapToFill{50};

// With the writer locked: fills the track with silence up to `at_ns` (monotonic clock) when
// it lags by at least kGapToFill. A track whose clock has not started is left alone, and so is
// one whose device has handed over nothing yet: silence is kept time between sounds, never
// made up for a device that delivered none.
void fill_gap_until(LockedWavWriter& writer, std::int64_t at_ns);

std::int64_t monotonic_ns();

}  // namespace tesmors::audio
