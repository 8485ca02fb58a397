#pragma once
// The input callbacks of the two recorders. They run on the audio layer's thread; each reads
// the recorder's capture flag once per buffer before anything else and locks the WAV writer
// once per buffer.
#include <atomic>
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

}  // namespace tesmors::audio
