#pragma once
// Merging a meeting's microphone and system tracks into one mono 16-bit WAV file.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "library/wav_reader.hpp"

namespace tesmors::library {

inline constexpr float kMicWeight = 0.7f;
inline constexpr float kSysWeight = 0.3f;
inline constexpr float kNormalizeTarget = 0.9f;
inline constexpr float kNormalizeGuard = 0.0001f;
inline constexpr float kOutputScale = 32767.0f;

// The merge's answer when neither track holds audio; the processing page knows it by this text.
inline constexpr std::string_view kNoAudioText =
    "No audio to merge: neither the mic nor the system recording holds any audio";

// Mixes the two tracks, writes "merged-recording-<stamp>.wav" beside the microphone file,
// deletes both sources once the merged file is complete and answers its path. A track that
// holds no audio (missing, unreadable, without samples) leaves the other one alone as the
// meeting; with neither, the merge fails with kNoAudioText. The work
// streams through both files twice (peaks, then the mix) so memory stays bounded; the bytes
// written are those of decoding both tracks whole and mixing them.
CommandResult<std::string> merge_tracks(const std::string& mic_file_path, const std::string& sys_file_path);

// Interleaved samples to mono: each frame's mean; a trailing partial frame is dropped.
std::vector<float> convert_to_mono(std::span<const float> samples, std::uint16_t channels);
// Linear interpolation to `ratio` (target rate / source rate) times as many samples.
std::vector<float> resample_audio(std::span<const float> samples, double ratio);
// Scales to the target peak; silence and tracks already at the target are left as they are.
std::vector<float> normalize_audio(std::span<const float> samples, float target);
// All samples of the track as floats, or nothing for an encoding that is not read
// (8-, 16-, 24-bit integer and 32-bit float are). Reads from the reader's current position.
std::optional<std::vector<float>> decode_wav_samples(WavReader& reader);

// The pieces the streaming merge shares with the whole-track helpers above.
namespace dsp {

enum class Encoding { U8, S16, S24, F32 };
std::optional<Encoding> encoding_of(const WavFormat& format);
// Stored samples to floats.
void decode(Encoding enc, const std::byte* raw, std::size_t count, float* out);
// `frames` interleaved frames of `channels` to their means.
void mono_frames(const float* in, std::size_t frames, std::uint16_t channels, float* out);

// Output length of resample_audio: input length × ratio, rounded up, saturating.
std::uint64_t resampled_length(std::uint64_t input_length, double ratio);
struct SourcePosition {
    std::uint64_t index;  // floor(i / ratio)
    float fraction;
};
SourcePosition source_position(std::uint64_t output_index, double ratio);
inline float interpolate(float a, float b, float t) { return (1.0f - t) * a + t * b; }

// Largest absolute value, 0 when empty; NaN is ignored.
float peak(std::span<const float> samples, float start = 0.0f);
// The factor normalize_audio applies, or nothing when it leaves the samples unchanged.
std::optional<float> normalization_scale(float peak, float target);
// Multiplies every sample by the factor.
void scale(float* samples, std::size_t n, float factor);
// One output sample: weighted sum, limited to -1..1 (NaN to -1), scaled and truncated.
std::int16_t mix_sample(float mic, float sys);
// mix_sample over n pairs.
void mix(const float* mic, const float* sys, std::size_t n, std::int16_t* out);
// A lone track's sample: limited to -1..1 (NaN to -1), scaled and truncated, at full weight.
std::int16_t lone_sample(float v);
void lone(const float* in, std::size_t n, std::int16_t* out);

}  // namespace dsp

}  // namespace tesmors::library
