#pragma once
// What the files of the merge share: the streaming stages a track passes through block by block
// (decoded and down-mixed, resampled, scanned) and the vector types of the sample loops.
// Included by the merge's own sources only.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "library/merge.hpp"
#include "library/wav_reader.hpp"

namespace tesmors::library::dsp {

// Four lanes at a time through the compiler's vector types; each lane does exactly the
// scalar operations, so the results are the same bit for bit.
using f4 = float __attribute__((vector_size(16)));
using i4 = std::int32_t __attribute__((vector_size(16)));

}  // namespace tesmors::library::dsp

namespace tesmors::library::detail {

inline constexpr std::size_t kBlock = 1 << 16;  // samples per block of every stage

inline std::string errno_text() { return std::strerror(errno); }

// `file` inside the folder `dir` (none: the current one).
inline std::string join(const std::string& dir, const std::string& file) {
    return dir.empty() ? file : dir.back() == '/' ? dir + file : dir + "/" + file;
}

class Source {
public:
    virtual ~Source() = default;
    // Up to `max` samples; 0 at the end.
    virtual std::size_t read(float* out, std::size_t max) = 0;
};

// Fills `n` samples unless the source ends first.
inline std::size_t fill(Source& s, float* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        std::size_t got = s.read(out + done, n - done);
        if (got == 0) break;
        done += got;
    }
    return done;
}

// A track decoded and down-mixed block by block.
class MonoStream final : public Source {
public:
    // A block holds about kBlock samples over all channels (at least one frame), so the
    // buffers stay small whatever channel count a header claims.
    MonoStream(WavReader& r, dsp::Encoding enc);

    // What convert_to_mono would give for the whole track.
    std::uint64_t expected_length() const { return r_.readable_samples() / ch_; }

    std::size_t read(float* out, std::size_t max) override;

private:
    WavReader& r_;
    dsp::Encoding enc_;
    std::uint16_t ch_;
    std::size_t block_frames_;
    std::vector<std::byte> raw_;
    std::vector<float> inter_;
};

// resample_audio over a source, keeping only the samples still needed.
class Resampler final : public Source {
public:
    Resampler(Source& src, std::uint64_t src_length, double ratio);

    std::size_t read(float* out, std::size_t max) override;

private:
    // Brings source index j into the buffer if the source has it, dropping what lies
    // before `keep_from`.
    bool holds(std::uint64_t j, std::uint64_t keep_from);

    Source& src_;
    double ratio_;
    std::uint64_t out_len_;
    std::uint64_t next_ = 0;
    std::vector<float> buf_;
    std::uint64_t base_ = 0;  // source index of buf_[0]
    std::size_t have_ = 0;
    bool src_end_ = false;
    bool stopped_ = false;
};

// The mono (and, for the system track, resampled) signal of one track.
struct TrackSignal {
    MonoStream mono;
    std::optional<Resampler> resampled;
    TrackSignal(WavReader& r, dsp::Encoding enc, std::optional<double> ratio) : mono(r, enc) {
        if (ratio) resampled.emplace(mono, mono.expected_length(), *ratio);
    }
    Source& out() { return resampled ? static_cast<Source&>(*resampled) : mono; }
};

// The first pass over a signal: its peak and length.
struct Scan {
    float peak = 0.0f;
    std::uint64_t length = 0;
};
Scan scan(Source& s);

}  // namespace tesmors::library::detail
