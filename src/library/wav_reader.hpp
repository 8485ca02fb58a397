#pragma once
// Reader of the RIFF WAVE files that the recorders and the merge write (integer and float
// PCM, plain and extensible format chunks).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tesmors::library {

enum class SampleFormat { Int, Float };

struct WavFormat {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits_per_sample = 0;
    SampleFormat sample_format = SampleFormat::Int;
    bool operator==(const WavFormat&) const = default;
};

// The reader's text for an encoding it cannot read.
inline constexpr std::string_view kUnsupportedWaveFormat = "The wave format of the file is not supported.";

// "WavFormat { channels: 1, sample_rate: 48000, bits_per_sample: 16, sample_format: Int }"
std::string debug_string(const WavFormat& format);

class WavReader {
public:
    // Opens the file and reads its header; errors are the texts that reach the user.
    static Result<WavReader, std::string> open(const std::filesystem::path& path);

    WavReader(WavReader&&) noexcept = default;
    WavReader& operator=(WavReader&&) noexcept = default;

    const WavFormat& format() const { return format_; }
    // Samples over all channels as the data chunk's length gives it.
    std::uint64_t sample_count() const { return sample_count_; }
    // Bytes of one stored sample.
    std::size_t sample_bytes() const { return sample_bytes_; }
    // Samples that the file actually holds (fewer than sample_count() for a truncated file).
    std::uint64_t readable_samples() const { return readable_samples_; }

    // Reads up to `max` whole samples' bytes into `out` (max * sample_bytes() bytes of room);
    // returns how many were read. Stops at the sample count or at the end of the file.
    std::size_t read_raw(std::byte* out, std::size_t max);
    // Goes back to the first sample.
    Status<std::string> rewind();

private:
    struct Close {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    WavReader() = default;

    std::unique_ptr<std::FILE, Close> file_;
    WavFormat format_;
    std::size_t sample_bytes_ = 0;
    std::uint64_t data_offset_ = 0;
    std::uint64_t sample_count_ = 0;
    std::uint64_t readable_samples_ = 0;
    std::uint64_t remaining_ = 0;
};

}  // namespace tesmors::library
