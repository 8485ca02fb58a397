#pragma once
// Sample conversion to 16 bits and the down-mix to mono.
#include <cstdint>
#include <span>
#include <vector>

namespace tesmors::audio {

// x × 32767, rounded half away from zero, limited to −32768..32767 (NaN gives −32768). The
// same as rounding first and limiting after; done with integer truncation, which is exact in
// this range, instead of a call into libm.
inline std::int16_t float_to_i16(float x) {
    const float y = x * 32767.0f;
    if (!(y >= -32768.0f)) return -32768;  // NaN fails the test too
    if (y >= 32767.0f) return 32767;
    int i = static_cast<int>(y);  // toward zero
    const float fraction = y - static_cast<float>(i);
    if (fraction >= 0.5f)
        ++i;
    else if (fraction <= -0.5f)
        --i;
    return static_cast<std::int16_t>(i);
}

constexpr float kI16ToFloat = 1.0f / 32768.0f;

// 16-bit input goes through float first, so it is not lossless (32767 becomes 32766).
inline std::int16_t i16_to_i16(std::int16_t s) { return float_to_i16(static_cast<float>(s) * kI16ToFloat); }

// Limits to −1.0..1.0, below first, so NaN gives −1.0.
inline float clamp_unit(float x) {
    x = x >= -1.0f ? x : -1.0f;
    return x <= 1.0f ? x : 1.0f;
}

// One value per complete frame: the mean of the frame's clamped samples, clamped again. A
// trailing partial frame is dropped; no channels or no samples give nothing.
std::vector<float> audio_to_mono(std::span<const float> samples, std::uint16_t channels);

}  // namespace tesmors::audio
