// Resampling: linear interpolation to the microphone's rate, for whole tracks and block by
// block.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "library/merge.hpp"
#include "library/merge_private.hpp"

namespace tesmors::library {

namespace dsp {

std::uint64_t resampled_length(std::uint64_t input_length, double ratio) {
    double n = std::ceil(static_cast<double>(input_length) * ratio);
    if (!(n > 0.0)) return 0;
    if (n >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(n);
}

// Maps an output index to a source index and a fraction. For example, i = 3 at ratio 2 gives p =
// 1.5, so k = 1 and t = 0.5. Positions beyond the int64 range give the largest index, which every
// caller treats as past the end.
SourcePosition source_position(std::uint64_t output_index, double ratio) {
    double p = static_cast<double>(output_index) / ratio;
    // p is not negative, so truncation is floor (and spares a libm call per sample).
    if (!(p < 9223372036854775808.0)) return {std::numeric_limits<std::uint64_t>::max(), 0.0f};
    auto index = static_cast<std::int64_t>(p);
    return {static_cast<std::uint64_t>(index), static_cast<float>(p - static_cast<double>(index))};
}

}  // namespace dsp

std::vector<float> resample_audio(std::span<const float> samples, double ratio) {
    std::vector<float> out;
    if (samples.empty()) return out;
    std::uint64_t n = dsp::resampled_length(samples.size(), ratio);
    // The reservation is capped at four times the input plus 16, so a huge ratio cannot make it
    // allocate all of n up front.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, samples.size() * 4 + 16)));
    for (std::uint64_t i = 0; i < n; ++i) {
        auto [k, t] = dsp::source_position(i, ratio);
        // Interpolates between k and k+1 while both exist. The last sample is repeated on its own,
        // and any later index ends the output.
        if (k < samples.size() - 1)
            out.push_back(dsp::interpolate(samples[k], samples[k + 1], t));
        else if (k < samples.size())
            out.push_back(samples[k]);
        else
            break;
    }
    return out;
}

namespace detail {

// An empty source gives no output at all, whatever the ratio.
Resampler::Resampler(Source& src, std::uint64_t src_length, double ratio)
    : src_(src),
      ratio_(ratio),
      out_len_(src_length == 0 ? 0 : dsp::resampled_length(src_length, ratio)),
      buf_(kBlock) {}

// Positions whose two neighbours are already buffered go through the tight loop. Any other
// position goes through holds, which refills the buffer. Once the source cannot supply index k,
// stopped_ is set and every later call returns 0.
std::size_t Resampler::read(float* out, std::size_t max) {
    std::size_t n = 0;
    while (n < max && !stopped_ && next_ < out_len_) {
        {
            // The usual case, both neighbours already buffered, on locals only.
            const float* b = buf_.data();
            const std::uint64_t lo = base_, hi = base_ + have_;
            const std::uint64_t stop = std::min<std::uint64_t>(out_len_, next_ + (max - n));
            std::uint64_t i = next_;
            for (; i < stop; ++i) {
                auto [k, t] = dsp::source_position(i, ratio_);
                // If k + 1 is not buffered, this position goes to the refill path below.
                if (k < lo || k + 1 >= hi) break;
                out[n++] = dsp::interpolate(b[k - lo], b[k + 1 - lo], t);
            }
            next_ = i;
            if (n == max || next_ == out_len_) break;
        }
        auto [k, t] = dsp::source_position(next_, ratio_);
        // Keeping from k means refilling never drops the left neighbour.
        if (holds(k + 1, k)) {
            out[n] = dsp::interpolate(buf_[k - base_], buf_[k + 1 - base_], t);
        } else if (holds(k, k)) {
            out[n] = buf_[k - base_];
        } else {
            stopped_ = true;
            break;
        }
        ++n;
        ++next_;
    }
    return n;
}

// Drops what lies before keep_from (never more than is buffered), moves the rest to the front and
// reads more into the freed space. For example, with base 100, 65536 held and keep_from 65600,
// 65500 are dropped and 36 kept. It returns false once the source ends, or when j is before the
// buffer.
bool Resampler::holds(std::uint64_t j, std::uint64_t keep_from) {
    while (j >= base_ + have_) {
        if (src_end_) return false;
        std::uint64_t drop = std::min(keep_from, base_ + have_) - base_;
        std::memmove(buf_.data(), buf_.data() + drop, (have_ - drop) * sizeof(float));
        base_ += drop;
        have_ -= static_cast<std::size_t>(drop);
        std::size_t got = src_.read(buf_.data() + have_, buf_.size() - have_);
        if (got == 0) {
            src_end_ = true;
            return false;
        }
        have_ += got;
    }
    return j >= base_;
}

}  // namespace detail

}  // namespace tesmors::library
