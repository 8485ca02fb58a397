// Decoding: stored samples to floats and interleaved frames to mono, for whole tracks and
// block by block.
#include <algorithm>
#include <bit>
#include <cstring>

#include "library/merge.hpp"
#include "library/merge_private.hpp"

namespace tesmors::library {

namespace dsp {

// Each fixed-size loop below handles 64 samples or frames per block. Whatever is left over at the
// end goes through the scalar loop after it.
constexpr std::size_t kLanes = 64;  // block of the fixed-size loops below

// Float data is accepted only at 32 bits (F32). Integer data maps 8 bits to unsigned U8 and 16 or
// 24 bits to signed little-endian. Every other combination gives nullopt, so the caller can reject
// the track before decoding anything.
std::optional<Encoding> encoding_of(const WavFormat& f) {
    if (f.sample_format == SampleFormat::Float) {
        if (f.bits_per_sample == 32) return Encoding::F32;
        return std::nullopt;
    }
    switch (f.bits_per_sample) {
        case 8:
            return Encoding::U8;
        case 16:
            return Encoding::S16;
        case 24:
            return Encoding::S24;
        default:
            return std::nullopt;
    }
}

// Turns `count` stored samples into floats in [-1, 1) by dividing by 2^(bits-1). `raw` must hold
// count times the encoding's byte size, and `out` must hold count floats. For U8, 128 is taken as
// zero: byte 0 gives -1.0 and byte 255 gives 127/128.
void decode(Encoding enc, const std::byte* raw, std::size_t count, float* out) {
    const auto* b = reinterpret_cast<const unsigned char*>(raw);
    switch (enc) {
        case Encoding::U8:
            for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(static_cast<int>(b[i]) - 128) / 128.0f;
            break;
        case Encoding::S16: {
            std::size_t i = 0;
            // Only on a little-endian host do the stored bytes already form the int16 values, so
            // they can be copied as a block. Other hosts skip straight to the byte-wise loop.
            if constexpr (std::endian::native == std::endian::little) {
                // Fixed-size blocks, so that the conversion vectorises.
                std::int16_t tmp[kLanes];
                for (; i + kLanes <= count; i += kLanes) {
                    std::memcpy(tmp, raw + 2 * i, sizeof tmp);
                    for (std::size_t j = 0; j < kLanes; ++j) out[i + j] = static_cast<float>(tmp[j]) / 32768.0f;
                }
            }
            for (; i < count; ++i) {
                // Builds each value from its low byte and its high byte, so this works on any
                // host. For example, bytes 0x00 0x80 give 0x8000, which is -32768, and that
                // becomes -1.0.
                auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)));
                out[i] = static_cast<float>(v) / 32768.0f;
            }
            break;
        }
        case Encoding::S24:
            for (std::size_t i = 0; i < count; ++i) {
                std::int32_t v = b[3 * i] | (b[3 * i + 1] << 8) | (b[3 * i + 2] << 16);
                // Sign-extends the 24-bit value. For example, 0xFFFFFF becomes 0xFFFFFF -
                // 0x1000000 = -1, which gives -1/8388608.
                if (v & 0x800000) v -= 0x1000000;
                out[i] = static_cast<float>(v) / 8388608.0f;
            }
            break;
        case Encoding::F32:
            // The bytes are copied as they are, so stored floats are taken in the host's byte
            // order.
            std::memcpy(out, raw, count * sizeof(float));
            break;
    }
}

namespace {
// Averages kLanes stereo frames. `__restrict` promises the compiler that input and output never
// overlap, which lets the loop vectorise.
void stereo_block(const float* __restrict in, float* __restrict out) {
    for (std::size_t f = 0; f < kLanes; ++f) {
        float sum = 0.0f;
        sum += in[2 * f];
        sum += in[2 * f + 1];
        out[f] = sum / 2.0f;
    }
}
}  // namespace

// Averages the channels of each frame into one mono sample; `in` holds frames times channels
// samples. The stereo path uses exactly the scalar operations of the general loop, so it gives the
// same results. For example, a frame of (0.5, -0.25) gives 0.125.
void mono_frames(const float* in, std::size_t frames, std::uint16_t channels, float* out) {
    if (channels == 2) {
        std::size_t f = 0;
        for (; f + kLanes <= frames; f += kLanes) stereo_block(in + 2 * f, out + f);
        for (; f < frames; ++f) {
            float sum = 0.0f;
            sum += in[2 * f];
            sum += in[2 * f + 1];
            out[f] = sum / 2.0f;
        }
        return;
    }
    const auto divisor = static_cast<float>(channels);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) sum += in[f * channels + c];
        out[f] = sum / divisor;
    }
}

}  // namespace dsp

std::vector<float> convert_to_mono(std::span<const float> samples, std::uint16_t channels) {
    if (channels == 1) return {samples.begin(), samples.end()};
    // Integer division drops a trailing partial frame. For example, 5 samples over 2 channels give
    // 2 mono samples.
    std::vector<float> out(samples.size() / channels);
    dsp::mono_frames(samples.data(), out.size(), channels, out.data());
    return out;
}

// Decodes the whole track in chunks of at most 65536 samples into a vector sized from the header.
// If the reader returns 0 early, the vector is shrunk to what was actually read.
std::optional<std::vector<float>> decode_wav_samples(WavReader& reader) {
    auto enc = dsp::encoding_of(reader.format());
    if (!enc) return std::nullopt;
    std::vector<float> out(static_cast<std::size_t>(reader.readable_samples()));
    std::vector<std::byte> raw(65536 * reader.sample_bytes());
    std::size_t filled = 0;
    while (filled < out.size()) {
        std::size_t got = reader.read_raw(raw.data(), std::min<std::size_t>(65536, out.size() - filled));
        if (got == 0) break;
        dsp::decode(*enc, raw.data(), got, out.data() + filled);
        filled += got;
    }
    out.resize(filled);
    return out;
}

namespace detail {

// block_frames_ is kBlock divided by the channel count, and never less than 1. For example, 3
// channels give 21845 frames, so raw_ holds 21845 * 3 * sample_bytes bytes. inter_ is needed only
// when there is more than one channel to down-mix.
MonoStream::MonoStream(WavReader& r, dsp::Encoding enc)
    : r_(r),
      enc_(enc),
      ch_(r.format().channels),
      block_frames_(std::max<std::size_t>(1, kBlock / ch_)),
      raw_(block_frames_ * ch_ * r.sample_bytes()),
      inter_(ch_ > 1 ? block_frames_ * ch_ : 0) {}

// Returns mono samples, at most block_frames_ of them however large `max` is. Callers therefore
// loop, as fill and scan do, and 0 means the track has ended.
std::size_t MonoStream::read(float* out, std::size_t max) {
    std::size_t frames = std::min(max, block_frames_);
    std::size_t got = r_.read_raw(raw_.data(), frames * ch_);
    if (ch_ == 1) {
        dsp::decode(enc_, raw_.data(), got, out);
        return got;
    }
    dsp::decode(enc_, raw_.data(), got, inter_.data());
    std::size_t whole = got / ch_;  // a partial frame comes only at the end
    dsp::mono_frames(inter_.data(), whole, ch_, out);
    return whole;
}

}  // namespace detail

}  // namespace tesmors::library
