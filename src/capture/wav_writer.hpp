#pragma once
// The recorders' WAV output: 16-bit integer PCM through an 8 KiB buffer. The header goes into
// the buffer when the file is created, with sizes 0; the real sizes are written on close.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "common/error.hpp"

namespace tesmors::audio {

enum class WavSampleFormat { Int, Float };

struct WavFormat {
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 48000;
    std::uint16_t bits_per_sample = 16;
    WavSampleFormat sample_format = WavSampleFormat::Int;
    bool operator==(const WavFormat&) const = default;
};

// WavFormat { channels: 1, sample_rate: 48000, bits_per_sample: 16, sample_format: Int }
std::string debug_string(const WavFormat& f);

class WavWriter {
public:
    static constexpr std::size_t kBufferSize = 8192;

    // Creates or truncates the file (mode 0666 before the umask). Only 16-bit integer formats.
    static Result<std::unique_ptr<WavWriter>> create(const std::filesystem::path& path, const WavFormat& format);
    // Closes the file; a failure here is not reported.
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // A failed write leaves the sample out and the count unchanged.
    Status<> write_sample(std::int16_t sample) {
        if (len_ + 2 <= kBufferSize && data_bytes_ < data_limit_) [[likely]] {
            put(sample);
            return Unit{};
        }
        return write_sample_slow(sample);
    }

    // Appends a run of samples with one limit check. `taken` counts the samples accepted; on
    // a failure (file full, size limit) the rest of the run is lost.
    Status<> write_samples(std::span<const std::int16_t> samples, std::size_t& taken);
    // The same for a run of zero samples.
    Status<> write_silence(std::size_t samples, std::size_t& taken);

    // Flushes, writes the RIFF and data sizes and closes the file. Data that never reached the
    // disk is left out of the sizes, and a partly written frame is cut, so the file stays
    // valid up to its last whole frame. Later calls do nothing.
    Status<> finalize();
    std::uint32_t data_bytes() const { return data_bytes_; }
    std::size_t header_len() const { return header_len_; }

private:
    // The RIFF size (header − 8 + data) must fit 32 bits, so the header stays valid.
    static constexpr std::uint64_t kMaxRiffSize = 0xFFFFFFFFull;
    WavWriter() = default;
    void put(std::int16_t sample) {
        buffer_[len_] = static_cast<std::uint8_t>(sample & 0xff);
        buffer_[len_ + 1] = static_cast<std::uint8_t>((static_cast<std::uint16_t>(sample) >> 8) & 0xff);
        len_ += 2;
        data_bytes_ += 2;
    }
    Status<> write_sample_slow(std::int16_t sample);
    Status<> flush_buffer();
    // How many more samples the size limit admits.
    std::size_t room() const { return data_bytes_ < data_limit_ ? (data_limit_ - data_bytes_ + 1) / 2 : 0; }
    template <class Fill>
    Status<> append(std::size_t samples, std::size_t& taken, Fill fill);

    int fd_ = -1;
    std::array<std::uint8_t, kBufferSize> buffer_{};
    std::size_t len_ = 0;
    std::uint32_t data_bytes_ = 0;
    std::size_t header_len_ = 0;
    std::uint32_t data_limit_ = 0;  // data bytes below which one more sample still fits
    std::uint16_t block_align_ = 2;
    std::uint64_t file_bytes_ = 0;  // bytes that reached the file
};

// Where a track stands on the recording's clock: the file covers `frames` frames from
// `origin_ns` on (monotonic clock), silence included.
struct TrackClock {
    std::int64_t origin_ns = 0;  // 0: not started yet
    std::uint32_t rate = 0;
    std::uint64_t frames = 0;
};

// The writer of one recording: shared by the start that made it and the stream's data
// callback, which locks it once per delivered buffer. The last release completes the file.
struct LockedWavWriter {
    explicit LockedWavWriter(std::unique_ptr<WavWriter> w, std::uint16_t file_channels = 1, std::uint32_t rate = 0)
        : writer(std::move(w)), channels(file_channels) {
        clock.rate = rate;
    }
    std::mutex mutex;
    std::unique_ptr<WavWriter> writer;
    std::uint16_t channels;
    TrackClock clock;
    bool failing = false;   // the last write failed; its error has been reported
    bool received = false;  // the device has handed over a block
};
using SharedWavWriter = std::shared_ptr<LockedWavWriter>;

}  // namespace tesmors::audio
