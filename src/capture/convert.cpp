#include "capture/convert.hpp"

namespace tesmors::audio {

namespace {

inline float unit_of(float s) { return s; }
inline float unit_of(std::int16_t s) { return clamp_unit(static_cast<float>(s) * kI16ToFloat); }

// The channel count as a constant where it is known, so the frame loop vectorises.
template <int C, class T>
void mono_frames(const T* __restrict in, std::size_t frames, std::uint16_t channels, std::int16_t* __restrict out) {
    const int n = C > 0 ? C : channels;
    const float divisor = static_cast<float>(n);
    for (std::size_t f = 0; f < frames; ++f) {
        const T* frame = in + f * static_cast<std::size_t>(n);
        float sum = 0.0f;
        for (int c = 0; c < n; ++c) sum += clamp_unit(unit_of(frame[c]));
        out[f] = float_to_i16(clamp_unit(sum / divisor));
    }
}

template <class T>
void mono_block(const T* in, std::size_t frames, std::uint16_t channels, std::int16_t* out) {
    switch (channels) {
        case 0:
            return;
        case 1:
            return mono_frames<1>(in, frames, channels, out);
        case 2:
            return mono_frames<2>(in, frames, channels, out);
        default:
            return mono_frames<0>(in, frames, channels, out);
    }
}

}  // namespace

std::vector<float> audio_to_mono(std::span<const float> samples, std::uint16_t channels) {
    std::vector<float> mono;
    if (channels == 0 || samples.empty()) return mono;
    const std::size_t frames = samples.size() / channels;
    mono.reserve(frames);
    const float n = static_cast<float>(channels);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        const float* frame = samples.data() + f * channels;
        for (std::uint16_t c = 0; c < channels; ++c) sum += clamp_unit(frame[c]);
        mono.push_back(clamp_unit(sum / n));
    }
    return mono;
}

void float_block_to_i16(const float* __restrict in, std::size_t n, std::int16_t* __restrict out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = float_to_i16(in[i]);
}

void i16_block_to_i16(const std::int16_t* __restrict in, std::size_t n, std::int16_t* __restrict out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = i16_to_i16(in[i]);
}

void mono_block_to_i16(const float* in, std::size_t frames, std::uint16_t channels, std::int16_t* out) {
    mono_block(in, frames, channels, out);
}

void mono_block_to_i16(const std::int16_t* in, std::size_t frames, std::uint16_t channels, std::int16_t* out) {
    mono_block(in, frames, channels, out);
}

}  // namespace tesmors::audio
