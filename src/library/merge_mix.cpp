// Mixing: the weighted sum of the two tracks, limited and scaled to 16-bit samples.
#include <cstring>

#include "library/merge.hpp"
#include "library/merge_private.hpp"

namespace tesmors::library::dsp {

std::int16_t lone_sample(float v) {
    v = v > -1.0f ? v : -1.0f;  // NaN fails the test and becomes -1
    v = v < 1.0f ? v : 1.0f;
    return static_cast<std::int16_t>(static_cast<int>(v * kOutputScale));
}

std::int16_t mix_sample(float mic, float sys) { return lone_sample(kMicWeight * mic + kSysWeight * sys); }

void mix(const float* mic, const float* sys, std::size_t n, std::int16_t* out) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        f4 m, s;
        std::memcpy(&m, mic + i, sizeof m);
        std::memcpy(&s, sys + i, sizeof s);
        f4 v = kMicWeight * m + kSysWeight * s;
        v = v > -1.0f ? v : -1.0f;
        v = v < 1.0f ? v : 1.0f;
        i4 q = __builtin_convertvector(v * kOutputScale, i4);  // truncates toward zero
        for (int k = 0; k < 4; ++k) out[i + k] = static_cast<std::int16_t>(q[k]);
    }
    for (; i < n; ++i) out[i] = mix_sample(mic[i], sys[i]);
}

void lone(const float* in, std::size_t n, std::int16_t* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = lone_sample(in[i]);
}

}  // namespace tesmors::library::dsp
