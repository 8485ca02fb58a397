#pragma once
// Sample conversion to 16 bits and the down-mix to mono, per sample and per block.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tesmors::audio {

// y limited to −32768..32767 (NaN gives −32768), then rounded half away from zero. Limiting
// first gives the same result as rounding first, and the rounding by integer truncation is
// exact in this range; the form has no branch, so block loops of it vectorise.
// (The limits are written with strict comparisons: equal at the bounds, and the form the
// processor's min and max instructions compute, NaN included.)
inline std::int32_t round_to_i32(float y) {
    y = y > -32768.0f ? y : -32768.0f;
    y = y < 32767.0f ? y : 32767.0f;
    const auto t = static_cast<std::int32_t>(y);  // toward zero
    const float fraction = y - static_cast<float>(t);
    const std::int32_t up = fraction >= 0.5f ? 1 : 0;
    const std::int32_t down = fraction <= -0.5f ? 1 : 0;
    return t + up - down;
}
inline std::int16_t round_to_i16(float y) { return static_cast<std::int16_t>(round_to_i32(y)); }

// x × 32767, rounded half away from zero, limited to −32768..32767 (NaN gives −32768).
inline std::int16_t float_to_i16(float x) { return round_to_i16(x * 32767.0f); }

constexpr float kI16ToFloat = 1.0f / 32768.0f;

// 16-bit input goes through float first, so it is not lossless (32767 becomes 32766).
inline std::int16_t i16_to_i16(std::int16_t s) { return float_to_i16(static_cast<float>(s) * kI16ToFloat); }

// Limits to −1.0..1.0, below first, so NaN gives −1.0.
inline float clamp_unit(float x) {
    x = x > -1.0f ? x : -1.0f;
    return x < 1.0f ? x : 1.0f;
}

// One value per complete frame: the mean of the frame's clamped samples, clamped again. A
// trailing partial frame is dropped; no channels or no samples give nothing.
std::vector<float> audio_to_mono(std::span<const float> samples, std::uint16_t channels);

// Block forms, equal sample for sample to the conversions above: `out` receives one value per
// input sample.
void float_block_to_i16(const float* in, std::size_t n, std::int16_t* out);
void i16_block_to_i16(const std::int16_t* in, std::size_t n, std::int16_t* out);

// Down-mix and conversion in one pass: `out` receives float_to_i16 of each value that
// audio_to_mono gives for `frames` whole frames. 16-bit input is first scaled by 2^−15 and
// limited to −1.0..1.0, as the system recorder reads it.
void mono_block_to_i16(const float* in, std::size_t frames, std::uint16_t channels, std::int16_t* out);
void mono_block_to_i16(const std::int16_t* in, std::size_t frames, std::uint16_t channels, std::int16_t* out);

}  // namespace tesmors::audio
