/*
 * Writes 16-bit integer PCM WAV files through a POSIX descriptor and an in-object buffer. create
 * puts a header with zero sizes at the buffer's front, samples and silence are appended
 * little-endian behind it, and the buffer is flushed when it fills. finalize flushes, writes the
 * RIFF and data sizes at their header offsets, and closes. A failed write keeps the unwritten
 * bytes at the buffer's front for the next flush. When the final flush falls short, the header
 * counts only the whole frames that reached the disk.
 */
#include "capture/wav_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace tesmors::audio {

namespace {

// Little-endian whatever the host's byte order, as WAV stores its fields.
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Callers pass errno directly, before another call could change it.
Error os_error(const std::string& what, int err) { return Error(what + ": " + std::strerror(err)); }

// KSDATAFORMAT_SUBTYPE_PCM
constexpr std::uint8_t kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

// The header with sizes 0: plain PCM for one or two channels, WAVE_FORMAT_EXTENSIBLE beyond.
std::size_t write_header(std::uint8_t* h, const WavFormat& f) {
    // More than two channels need the extensible form, which grows fmt from 16 to 40 bytes and the
    // header from 44 to 68.
    const bool extensible = f.channels > 2;
    const std::uint32_t fmt_len = extensible ? 40 : 16;
    // Two channels of 16 bits give 4 bytes per frame, and so 192000 bytes per second at 48000 Hz.
    const std::uint16_t block_align = static_cast<std::uint16_t>(f.channels * (f.bits_per_sample / 8));
    std::memcpy(h, "RIFF", 4);
    // Both sizes stay zero until finalize writes them at offsets 4 and header_len - 4.
    put32(h + 4, 0);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, fmt_len);
    put16(h + 20, extensible ? 0xFFFE : 1);
    put16(h + 22, f.channels);
    put32(h + 24, f.sample_rate);
    put32(h + 28, f.sample_rate * block_align);
    put16(h + 32, block_align);
    put16(h + 34, f.bits_per_sample);
    std::size_t at = 36;
    if (extensible) {
        put16(h + 36, 22);                 // extension size
        put16(h + 38, f.bits_per_sample);  // valid bits
        // One mask bit per channel, capped at 18 bits: four channels give 0xF.
        unsigned mask_bits = f.channels < 18 ? f.channels : 18;
        put32(h + 40, static_cast<std::uint32_t>((1ull << mask_bits) - 1));
        std::memcpy(h + 44, kPcmGuid, 16);
        at = 60;
    }
    std::memcpy(h + at, "data", 4);
    put32(h + at + 4, 0);
    return at + 8;
}

// Loops over partial writes and retries on EINTR. written reports progress even on failure, so the
// caller can keep the unwritten rest.
Status<> write_all(int fd, const std::uint8_t* data, std::size_t len, std::size_t& written) {
    written = 0;
    while (written < len) {
        ssize_t n = ::write(fd, data + written, len - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error("Failed to write the WAV file", errno);
        }
        written += static_cast<std::size_t>(n);
    }
    return Unit{};
}

}  // namespace

std::string debug_string(const WavFormat& f) {
    return "WavFormat { channels: " + std::to_string(f.channels) + ", sample_rate: " + std::to_string(f.sample_rate) +
           ", bits_per_sample: " + std::to_string(f.bits_per_sample) +
           ", sample_format: " + (f.sample_format == WavSampleFormat::Int ? "Int" : "Float") + " }";
}

// Formats other than 16-bit integer, and zero channels, are rejected before open, so no file is
// created for them.
Result<std::unique_ptr<WavWriter>> WavWriter::create(const std::filesystem::path& path, const WavFormat& format) {
    if (format.bits_per_sample != 16 || format.sample_format != WavSampleFormat::Int)
        return Error("Only 16-bit integer WAV files can be written");
    if (format.channels == 0) return Error("A WAV file needs at least one channel");
    // An existing file is truncated. The header lives only in the buffer until the first flush.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return os_error("Failed to create " + path.string(), errno);
    std::unique_ptr<WavWriter> w(new WavWriter());
    w->fd_ = fd;
    w->header_len_ = write_header(w->buffer_.data(), format);
    w->len_ = w->header_len_;
    w->data_limit_ = static_cast<std::uint32_t>(kMaxRiffSize + 8 - w->header_len_ - 2 + 1);
    // Bytes per frame of 16-bit samples, for example 4 for stereo; finalize uses it to drop a
    // partial frame.
    w->block_align_ = static_cast<std::uint16_t>(format.channels * 2);
    return w;
}

// Any error from finalize is lost here. After an explicit finalize this call returns at once.
WavWriter::~WavWriter() { (void)finalize(); }

// Refuses once two more bytes would push the RIFF size past the limit, and flushes only when fewer
// than 2 buffer bytes are free.
Status<> WavWriter::write_sample_slow(std::int16_t sample) {
    if (header_len_ - 8 + std::uint64_t{data_bytes_} + 2 > kMaxRiffSize)
        return Error("The WAV file has reached its size limit of 4 GiB");
    if (len_ + 2 > kBufferSize) {
        if (auto r = flush_buffer(); !r) return r;
    }
    put(sample);
    return Unit{};
}

// file_bytes_ grows even on a failed write; finalize relies on it to know what reached the disk.
Status<> WavWriter::flush_buffer() {
    if (fd_ < 0) return Error("The WAV file is closed");
    std::size_t written = 0;
    auto r = write_all(fd_, buffer_.data(), len_, written);
    file_bytes_ += written;
    // What could not be written stays for the next attempt.
    std::memmove(buffer_.data(), buffer_.data() + written, len_ - written);
    len_ -= written;
    return r;
}

template <class Fill>
Status<> WavWriter::append(std::size_t samples, std::size_t& taken, Fill fill) {
    taken = 0;
    // Places at most room() samples, then reports the shortfall as a size-limit error. With 1000
    // samples and room for 600, taken ends at 600 and the error is returned.
    const std::size_t admitted = std::min(samples, room());
    while (taken < admitted) {
        // If a flush fails, taken covers only the samples placed before it.
        if (kBufferSize - len_ < 2) {
            if (auto r = flush_buffer(); !r) return r;
        }
        const std::size_t n = std::min(admitted - taken, (kBufferSize - len_) / 2);
        fill(buffer_.data() + len_, taken, n);
        len_ += 2 * n;
        data_bytes_ += static_cast<std::uint32_t>(2 * n);
        taken += n;
    }
    if (taken < samples) return Error("The WAV file has reached its size limit of 4 GiB");
    return Unit{};
}

Status<> WavWriter::write_samples(std::span<const std::int16_t> samples, std::size_t& taken) {
    return append(samples.size(), taken, [&](std::uint8_t* out, std::size_t from, std::size_t n) {
        // On little-endian hosts the samples are already in file order and go in with one copy.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out, samples.data() + from, 2 * n);
        } else {
            for (std::size_t i = 0; i < n; ++i) put16(out + 2 * i, static_cast<std::uint16_t>(samples[from + i]));
        }
    });
}

Status<> WavWriter::write_silence(std::size_t samples, std::size_t& taken) {
    return append(samples, taken, [](std::uint8_t* out, std::size_t, std::size_t n) { std::memset(out, 0, 2 * n); });
}

Status<> WavWriter::finalize() {
    // Returns at once after the descriptor is closed, so a second finalize and the destructor
    // afterwards do nothing.
    if (fd_ < 0) return Unit{};
    auto r = flush_buffer();
    // Only what reached the file counts, cut to whole frames: a full disk may have taken part
    // of the data, or part of a frame.
    std::uint32_t data = data_bytes_;
    // For example: header 44, 1000 data bytes, 4-byte frames, and 1031 bytes on disk. on_disk
    // becomes min(987, 1000) = 987, cut to 984, and the file to 1028. Only if the truncate
    // succeeds is the error cleared and the header written; otherwise its sizes stay zero.
    if (!r && file_bytes_ >= header_len_) {
        std::uint64_t on_disk = std::min<std::uint64_t>(file_bytes_ - header_len_, data_bytes_);
        on_disk -= on_disk % block_align_;
        data = static_cast<std::uint32_t>(on_disk);
        if (::ftruncate(fd_, static_cast<off_t>(header_len_ + data)) == 0) r = Unit{};
    }
    std::uint8_t size[4];
    // The RIFF size counts everything after its own 8-byte chunk header: 36 plus the data bytes
    // for a plain header.
    put32(size, static_cast<std::uint32_t>(header_len_ - 8 + data));
    if (r && ::pwrite(fd_, size, 4, 4) != 4) r = os_error("Failed to write the WAV header", errno);
    put32(size, data);
    if (r && ::pwrite(fd_, size, 4, static_cast<off_t>(header_len_ - 4)) != 4)
        r = os_error("Failed to write the WAV header", errno);
    // The file is closed even after an error, and fd_ is reset. A close error is reported only if
    // nothing failed before it.
    if (::close(fd_) != 0 && r) r = os_error("Failed to close the WAV file", errno);
    fd_ = -1;
    return r;
}

}  // namespace tesmors::audio
