// Levels: a track's peak, found by the first pass over its signal, and the normalisation to the
// target peak.
#include <cmath>
#include <cstring>

#include "library/merge.hpp"
#include "library/merge_private.hpp"

namespace tesmors::library {

namespace dsp {

// Gives the largest absolute value, seeded with `start`, so consecutive blocks can be chained by
// passing in the previous peak. Each group of four takes its absolute value by clearing the sign
// bit, and a NaN never replaces the running maximum.
float peak(std::span<const float> samples, float start) {
    const float* x = samples.data();
    const std::size_t n = samples.size();
    std::size_t i = 0;
    f4 acc = {start, start, start, start};
    const i4 no_sign = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    for (; i + 4 <= n; i += 4) {
        f4 v;
        std::memcpy(&v, x + i, sizeof v);
        f4 a = reinterpret_cast<f4>(reinterpret_cast<i4>(v) & no_sign);
        acc = a > acc ? a : acc;  // false for NaN
    }
    float m = start;
    for (int k = 0; k < 4; ++k) m = acc[k] > m ? acc[k] : m;
    for (; i < n; ++i) {
        float a = std::fabs(x[i]);
        if (a > m) m = a;
    }
    return m;
}

// Multiplies in place, four at a time, then handles the n % 4 tail. For example, with n = 10,
// indices 0–7 go through vectors and 8–9 through the scalar loop.
void scale(float* x, std::size_t n, float factor) {
    for (std::size_t i = 0; i + 4 <= n; i += 4) {
        f4 v;
        std::memcpy(&v, x + i, sizeof v);
        v *= factor;
        std::memcpy(x + i, &v, sizeof v);
    }
    for (std::size_t i = n - n % 4; i < n; ++i) x[i] *= factor;
}

// Gives nullopt when the peak is near silence or already within the guard of the target, so those
// tracks are left as they are. Otherwise it gives the ratio; for example, a peak of 0.5 and a
// target of 0.9 give 1.8.
std::optional<float> normalization_scale(float peak, float target) {
    if (peak < kNormalizeGuard || std::fabs(peak - target) < kNormalizeGuard) return std::nullopt;
    return target / peak;
}

}  // namespace dsp

std::vector<float> normalize_audio(std::span<const float> samples, float target) {
    std::vector<float> out(samples.begin(), samples.end());
    if (auto factor = dsp::normalization_scale(dsp::peak(samples), target)) dsp::scale(out.data(), out.size(), *factor);
    return out;
}

namespace detail {

// Reads the source to its end in kBlock pieces, chaining the peak and adding up the length. This
// uses up the source, so a second pass needs a new one.
Scan scan(Source& s) {
    std::vector<float> buf(kBlock);
    Scan r;
    for (;;) {
        std::size_t got = s.read(buf.data(), buf.size());
        if (got == 0) return r;
        r.peak = dsp::peak({buf.data(), got}, r.peak);
        r.length += got;
    }
}

}  // namespace detail

}  // namespace tesmors::library
