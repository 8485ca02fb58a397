#include "capture/convert.hpp"

namespace tesmors::audio {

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

}  // namespace tesmors::audio
