#include "capture/wav_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tesmors::audio {

namespace {

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

Error os_error(const std::string& what, int err) { return Error(what + ": " + std::strerror(err)); }

// KSDATAFORMAT_SUBTYPE_PCM
constexpr std::uint8_t kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

// The header with sizes 0: plain PCM for one or two channels, WAVE_FORMAT_EXTENSIBLE beyond.
std::size_t write_header(std::uint8_t* h, const WavFormat& f) {
    const bool extensible = f.channels > 2;
    const std::uint32_t fmt_len = extensible ? 40 : 16;
    const std::uint16_t block_align = static_cast<std::uint16_t>(f.channels * (f.bits_per_sample / 8));
    std::memcpy(h, "RIFF", 4);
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
        unsigned mask_bits = f.channels < 18 ? f.channels : 18;
        put32(h + 40, static_cast<std::uint32_t>((1ull << mask_bits) - 1));
        std::memcpy(h + 44, kPcmGuid, 16);
        at = 60;
    }
    std::memcpy(h + at, "data", 4);
    put32(h + at + 4, 0);
    return at + 8;
}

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

Result<std::unique_ptr<WavWriter>> WavWriter::create(const std::filesystem::path& path, const WavFormat& format) {
    if (format.bits_per_sample != 16 || format.sample_format != WavSampleFormat::Int)
        return Error("Only 16-bit integer WAV files can be written");
    if (format.channels == 0) return Error("A WAV file needs at least one channel");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return os_error("Failed to create " + path.string(), errno);
    std::unique_ptr<WavWriter> w(new WavWriter());
    w->fd_ = fd;
    w->header_len_ = write_header(w->buffer_.data(), format);
    w->len_ = w->header_len_;
    w->data_limit_ = static_cast<std::uint32_t>(kMaxRiffSize + 8 - w->header_len_ - 2 + 1);
    return w;
}

WavWriter::~WavWriter() { (void)finalize(); }

Status<> WavWriter::write_sample_slow(std::int16_t sample) {
    if (header_len_ - 8 + std::uint64_t{data_bytes_} + 2 > kMaxRiffSize)
        return Error("The WAV file has reached its size limit of 4 GiB");
    if (len_ + 2 > kBufferSize) {
        if (auto r = flush_buffer(); !r) return r;
    }
    put(sample);
    return Unit{};
}

Status<> WavWriter::flush_buffer() {
    if (fd_ < 0) return Error("The WAV file is closed");
    std::size_t written = 0;
    auto r = write_all(fd_, buffer_.data(), len_, written);
    // What could not be written stays for the next attempt.
    std::memmove(buffer_.data(), buffer_.data() + written, len_ - written);
    len_ -= written;
    return r;
}

Status<> WavWriter::finalize() {
    if (fd_ < 0) return Unit{};
    auto r = flush_buffer();
    std::uint8_t size[4];
    put32(size, static_cast<std::uint32_t>(header_len_ - 8 + data_bytes_));
    if (r && ::pwrite(fd_, size, 4, 4) != 4) r = os_error("Failed to write the WAV header", errno);
    put32(size, data_bytes_);
    if (r && ::pwrite(fd_, size, 4, static_cast<off_t>(header_len_ - 4)) != 4)
        r = os_error("Failed to write the WAV header", errno);
    if (::close(fd_) != 0 && r) r = os_error("Failed to close the WAV file", errno);
    fd_ = -1;
    return r;
}

}  // namespace tesmors::audio
