/*
 * Converts float or 16-bit samples to 16-bit PCM, with or without a down-mix to mono. Every block
 * path first writes floats into a 16-byte aligned stack block of kWide values, through to_i16 with
 * a per-index callable or through stereo_block. round_block then scales them by 32767, limits,
 * rounds half away from zero and narrows. With SSE2 the rounding runs eight values and the stereo
 * mean four frames at a time, and leftovers take the header's scalar functions, which give the
 * same results.
 */
#include "capture/convert.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tesmors::audio {

namespace {

// Float samples pass through unlimited; callers limit them with clamp_unit where the mean needs
// it.
inline float unit_of(float s) { return s; }
inline float unit_of(std::int16_t s) { return clamp_unit(static_cast<float>(s) * kI16ToFloat); }

// Values are gathered into a small float block first, then scaled, limited, rounded and
// narrowed together: the narrowing is what the compiler's own vector code does worst.
constexpr std::size_t kWide = 256;

void round_block(const float* __restrict v, std::size_t n, std::int16_t* __restrict out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // The limits apply after scaling, on the 16-bit range, so an input of 1.5 becomes 32767 and
    // the pack below never saturates.
    const __m128 scale = _mm_set1_ps(32767.0f), lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
    const __m128 half = _mm_set1_ps(0.5f), minus_half = _mm_set1_ps(-0.5f);
    auto round4 = [&](__m128 x) {
        // max and min return their second operand for NaN: the bottom, as in round_to_i32.
        __m128 y = _mm_min_ps(_mm_max_ps(_mm_mul_ps(x, scale), lo), hi);
        // Example: 0.5 × 32767 = 16383.5 truncates to 16383 with fraction 0.5, and the mask raises
        // it to 16384; −0.5 gives −16383 with fraction −0.5, lowered to −16384.
        __m128i t = _mm_cvttps_epi32(y);
        __m128 fraction = _mm_sub_ps(y, _mm_cvtepi32_ps(t));
        // The masks are −1 where true.
        t = _mm_sub_epi32(t, _mm_castps_si128(_mm_cmpge_ps(fraction, half)));
        return _mm_add_epi32(t, _mm_castps_si128(_mm_cmple_ps(fraction, minus_half)));
    };
    // Eight values per step fill one 128-bit store of eight 16-bit results; up to seven left over
    // go through float_to_i16.
    for (; i + 8 <= n; i += 8) {
        __m128i a = round4(_mm_loadu_ps(v + i));
        __m128i b = round4(_mm_loadu_ps(v + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
    }
#endif
    for (; i < n; ++i) out[i] = float_to_i16(v[i]);
}

template <class Value>
void to_i16(std::size_t n, std::int16_t* __restrict out, Value value) {
    alignas(16) float block[kWide];
    for (std::size_t at = 0; at < n; at += kWide) {
        // Example: n = 600 gives blocks of 256, 256 and 88.
        const std::size_t m = n - at < kWide ? n - at : kWide;
        for (std::size_t i = 0; i < m; ++i) block[i] = value(at + i);
        round_block(block, m, out + at);
    }
}

// The channel count as a constant where it is known, so the frame loop vectorises.
template <int C, class T>
void mono_frames(const T* __restrict in, std::size_t frames, std::uint16_t channels, std::int16_t* __restrict out) {
    // C = 0 stands for a count known only at run time.
    const int n = C > 0 ? C : channels;
    const float divisor = static_cast<float>(n);
    to_i16(frames, out, [&](std::size_t f) {
        const T* frame = in + f * static_cast<std::size_t>(n);
        float sum = 0.0f;
        // Each sample is limited before summing and the mean is limited again: inputs 0.8 and 0.6
        // give 0.7, inputs 1.5 and 1.5 give 1.0.
        for (int c = 0; c < n; ++c) sum += clamp_unit(unit_of(frame[c]));
        return clamp_unit(sum / divisor);
    });
}

#if defined(__SSE2__)
// Stereo, the common case, by hand: the mean of each limited pair, limited again. (0 + l) + r
// differs from l + r only in the sign of a zero, which rounds to 0 either way; halving is exact.
inline __m128 unit4(__m128 x) {
    return _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));  // NaN: −1
}
inline __m128 mean4(__m128 a, __m128 b) {  // a, b: two interleaved stereo frames each
    // a holds frames f and f+1, b frames f+2 and f+3; the shuffles gather the four left samples
    // and the four right samples in frame order.
    __m128 l = unit4(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    __m128 r = unit4(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    return unit4(_mm_mul_ps(_mm_add_ps(l, r), _mm_set1_ps(0.5f)));
}
inline __m128 scaled4(__m128i wide) { return unit4(_mm_mul_ps(_mm_cvtepi32_ps(wide), _mm_set1_ps(kI16ToFloat))); }

std::size_t stereo_means(const float* in, std::size_t frames, float* out) {
    std::size_t f = 0;
    for (; f + 4 <= frames; f += 4)
        _mm_store_ps(out + f, mean4(_mm_loadu_ps(in + 2 * f), _mm_loadu_ps(in + 2 * f + 4)));
    return f;
}
std::size_t stereo_means(const std::int16_t* in, std::size_t frames, float* out) {
    std::size_t f = 0;
    for (; f + 4 <= frames; f += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * f));
        // Unpacking v with itself puts each sample in the top half of a 32-bit lane, and the
        // arithmetic shift by 16 brings it down with its sign; a gets frames f and f+1, b frames
        // f+2 and f+3.
        __m128i a = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);  // sign-extended
        __m128i b = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        _mm_store_ps(out + f, mean4(scaled4(a), scaled4(b)));
    }
    return f;
}

template <class T>
void stereo_block(const T* in, std::size_t frames, std::int16_t* out) {
    alignas(16) float block[kWide];
    for (std::size_t at = 0; at < frames; at += kWide) {
        const std::size_t m = frames - at < kWide ? frames - at : kWide;
        const T* src = in + 2 * at;
        std::size_t f = stereo_means(src, m, block);
        // Frames left over by stereo_means, at most three per block, use the scalar form, which
        // matches mean4 as the comment above explains.
        for (; f < m; ++f)
            block[f] =
                clamp_unit((0.0f + clamp_unit(unit_of(src[2 * f])) + clamp_unit(unit_of(src[2 * f + 1]))) / 2.0f);
        round_block(block, m, out + at);
    }
}
#endif

template <class T>
void mono_block(const T* in, std::size_t frames, std::uint16_t channels, std::int16_t* out) {
    switch (channels) {
        // No channels writes nothing, leaving out untouched.
        case 0:
            return;
        case 1:
            return mono_frames<1>(in, frames, channels, out);
        case 2:
#if defined(__SSE2__)
            return stereo_block(in, frames, out);
#else
            return mono_frames<2>(in, frames, channels, out);
#endif
        default:
            return mono_frames<0>(in, frames, channels, out);
    }
}

}  // namespace

std::vector<float> audio_to_mono(std::span<const float> samples, std::uint16_t channels) {
    std::vector<float> mono;
    if (channels == 0 || samples.empty()) return mono;
    // Example: five samples of two channels give two values; the fifth sample is dropped.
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
    // The input is not limited to −1.0..1.0 first; round_block's limit on the 16-bit range gives
    // the same result as float_to_i16.
    to_i16(n, out, [&](std::size_t i) { return in[i]; });
}

void i16_block_to_i16(const std::int16_t* __restrict in, std::size_t n, std::int16_t* __restrict out) {
    // The product lies in −1.0..32767/32768, so no clamp_unit is needed.
    to_i16(n, out, [&](std::size_t i) { return static_cast<float>(in[i]) * kI16ToFloat; });
}

void mono_block_to_i16(const float* in, std::size_t frames, std::uint16_t channels, std::int16_t* out) {
    mono_block(in, frames, channels, out);
}

void mono_block_to_i16(const std::int16_t* in, std::size_t frames, std::uint16_t channels, std::int16_t* out) {
    mono_block(in, frames, channels, out);
}

}  // namespace tesmors::audio
