/*
 * Reads a RIFF WAVE header and then serves the raw sample bytes that follow it. open checks the
 * 12-byte RIFF/WAVE preamble and walks the chunks up to the first data chunk. On the way it
 * decodes the first fmt chunk into a WavFormat and a per-sample byte width, and leaves the stream
 * at the first sample byte. It then derives sample_count_ and readable_samples_ from the declared
 * data size and, for regular files, from the real file length, so unfinished or truncated
 * recordings still open. read_raw counts down remaining_ from that position, and rewind seeks back
 * to data_offset_ and restores the count.
 */
#include "library/wav_reader.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>

namespace tesmors::library {

namespace {

// Buffer size handed to setvbuf in open, so the many small header and sample reads are served from
// 8 KiB stdio reads.
constexpr std::size_t kReadBuffer = 8192;
// Format tags as read from the first two bytes of the fmt chunk; the extensible tag leaves the
// real encoding to the sub-format field checked in parse_fmt.
constexpr std::uint16_t kTagPcm = 0x0001;
constexpr std::uint16_t kTagFloat = 0x0003;
constexpr std::uint16_t kTagExtensible = 0xFFFE;
// The GUID tail shared by the KSDATAFORMAT_SUBTYPE_* sub-formats; the first two bytes hold the tag.
constexpr std::array<std::uint8_t, 14> kSubFormatTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// A format chunk is tiny; anything this large is not a WAVE header.
constexpr std::uint32_t kMaxFmtChunk = 1 << 16;

// Every structural error shares this prefix; only I/O errors (strerror text) and kUnsupported
// differ.
std::string ill_formed(std::string_view reason) { return fmt::format("Ill-formed WAVE file: {}", reason); }
// Kept as a std::string so the unsupported paths of parse_fmt can return it directly as the
// Result's error.
const std::string kUnsupported(kUnsupportedWaveFormat);

// Little-endian decoders with no bounds checks; callers check the buffer length first, as
// parse_fmt does before each offset it reads.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads exactly n bytes: nullopt on success, else the error text (end of file is `eof_text`).
std::optional<std::string> read_exact(std::FILE* f, void* out, std::size_t n, std::string_view eof_text) {
    // A short fread is either an I/O error, reported with errno's text, or the end of the file,
    // reported with the caller's ill-formed text.
    if (std::fread(out, 1, n, f) == n) return std::nullopt;
    if (std::ferror(f)) return std::string(std::strerror(errno));
    return ill_formed(eof_text);
}

// Relative seek; zero bytes returns at once. A seek past the end of a regular file succeeds, so a
// chunk that claims more bytes than remain shows up as the end-of-file text of the next header
// read.
std::optional<std::string> skip(std::FILE* f, std::uint64_t n) {
    if (n == 0) return std::nullopt;
    if (fseeko(f, static_cast<off_t>(n), SEEK_CUR) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

// The decoded format plus the byte width of one sample, which is container_bits / 8.
struct ParsedFormat {
    WavFormat format;
    std::size_t sample_bytes;
};

// Plain layout: tag at 0, channels at 2, sample rate at 4, container bits at 14, hence the 16-byte
// minimum. Extensible adds the extension size at 16, valid bits at 18, the sub-format tag at 24
// and the fixed 14-byte tail at 26.
Result<ParsedFormat, std::string> parse_fmt(const std::vector<std::uint8_t>& c) {
    if (c.size() < 16) return ill_formed("invalid fmt chunk size");
    std::uint16_t tag = le16(&c[0]);
    WavFormat f;
    f.channels = le16(&c[2]);
    f.sample_rate = le32(&c[4]);
    std::uint16_t container_bits = le16(&c[14]);
    f.bits_per_sample = container_bits;
    if (f.channels == 0) return ill_formed("number of channels is 0");
    if (container_bits == 0) return ill_formed("bits per sample is 0");

    switch (tag) {
        case kTagPcm:
            f.sample_format = SampleFormat::Int;
            break;
        case kTagFloat:
            f.sample_format = SampleFormat::Float;
            break;
        case kTagExtensible: {
            // 40 is the end of the 14-byte tail that starts at offset 26; the extension size at 16
            // must announce at least those 22 bytes.
            if (c.size() < 40 || le16(&c[16]) < 22) return ill_formed("invalid extensible fmt chunk");
            std::uint16_t valid_bits = le16(&c[18]);
            if (std::memcmp(&c[26], kSubFormatTail.data(), kSubFormatTail.size()) != 0) return kUnsupported;
            std::uint16_t sub = le16(&c[24]);
            if (sub == kTagPcm)
                f.sample_format = SampleFormat::Int;
            else if (sub == kTagFloat)
                f.sample_format = SampleFormat::Float;
            else
                return kUnsupported;
            // Samples narrower than their container are not read.
            if (valid_bits != container_bits) return kUnsupported;
            break;
        }
        default:
            return kUnsupported;
    }
    // Integer samples may be 8, 16, 24 or 32 bits wide, float samples only 32; a 64-bit float or
    // 12-bit integer container returns kUnsupported.
    bool readable = f.sample_format == SampleFormat::Int
                        ? (container_bits == 8 || container_bits == 16 || container_bits == 24 || container_bits == 32)
                        : container_bits == 32;
    if (!readable) return kUnsupported;
    // For example, 24 container bits give 3 bytes per sample.
    return ParsedFormat{f, static_cast<std::size_t>(container_bits / 8)};
}

}  // namespace

std::string debug_string(const WavFormat& f) {
    return fmt::format("WavFormat {{ channels: {}, sample_rate: {}, bits_per_sample: {}, sample_format: {} }}",
                       f.channels, f.sample_rate, f.bits_per_sample,
                       f.sample_format == SampleFormat::Int ? "Int" : "Float");
}

// Any failure returns early and the half-built reader is destroyed, which closes the file through
// Close.
Result<WavReader, std::string> WavReader::open(const std::filesystem::path& path) {
    WavReader r;
    r.file_.reset(std::fopen(path.c_str(), "rb"));
    if (!r.file_) return std::string(std::strerror(errno));
    std::FILE* f = r.file_.get();
    // setvbuf must come before the first read on the stream, which is why it directly follows
    // fopen.
    std::setvbuf(f, nullptr, _IOFBF, kReadBuffer);

    // The preamble is "RIFF", a 32-bit little-endian size, then "WAVE".
    std::array<std::uint8_t, 12> riff{};
    if (auto e = read_exact(f, riff.data(), riff.size(), "no RIFF tag found")) return *e;
    if (std::memcmp(riff.data(), "RIFF", 4) != 0) return ill_formed("no RIFF tag found");
    if (std::memcmp(riff.data() + 8, "WAVE", 4) != 0) return ill_formed("no WAVE tag found");
    std::uint32_t riff_size = le32(riff.data() + 4);

    // pos tracks the byte offset of the stream; after the loop it is the offset of the first
    // sample.
    std::uint64_t pos = riff.size();
    std::optional<ParsedFormat> fmt;
    std::uint32_t data_size = 0;
    for (;;) {
        std::array<std::uint8_t, 8> head{};
        // The end-of-file text names whatever is still missing: the fmt chunk until one is parsed,
        // the data chunk after that.
        if (auto e = read_exact(f, head.data(), head.size(), fmt ? "no data chunk found" : "no fmt chunk found"))
            return *e;
        pos += head.size();
        std::uint32_t size = le32(head.data() + 4);
        // Chunk bodies are padded to an even length; a size of 17 occupies 18 bytes.
        std::uint64_t padded = size + (size & 1u);
        // Only the first fmt chunk is parsed; any later one falls through to the skip branch.
        if (std::memcmp(head.data(), "fmt ", 4) == 0 && !fmt) {
            // The bound is checked before the vector is allocated, so a corrupt size cannot
            // request a huge buffer.
            if (size > kMaxFmtChunk) return ill_formed("invalid fmt chunk size");
            std::vector<std::uint8_t> body(size);
            if (auto e = read_exact(f, body.data(), body.size(), "unexpected end of fmt chunk")) return *e;
            auto parsed = parse_fmt(body);
            if (!parsed) return parsed.error();
            fmt = *parsed;
            // Skips the pad byte, if there is one, after the fmt body.
            if (auto e = skip(f, padded - size)) return *e;
        } else if (std::memcmp(head.data(), "data", 4) == 0) {
            if (!fmt) return ill_formed("no fmt chunk before the data chunk");
            data_size = size;
            // Leaves without adding padded: the stream and pos sit at the first byte of the data
            // body.
            break;
        } else {
            if (auto e = skip(f, padded)) return *e;
        }
        pos += padded;
    }

    // fmt is always set here because the only break out of the loop is behind the !fmt check.
    r.format_ = fmt->format;
    r.sample_bytes_ = fmt->sample_bytes;
    r.data_offset_ = pos;
    std::uint64_t data_bytes = data_size;

    struct stat st {};
    // Only regular files have a length to measure; pipes and devices use the declared size alone.
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
        // Bytes from the first sample to the end of the file, or 0 when the file ends inside the
        // header.
        std::uint64_t present = static_cast<std::uint64_t>(st.st_size) > pos ? st.st_size - pos : 0;
        // A recorder that did not close its file leaves a data size of 0 in the header. When
        // nothing is meant to follow the data chunk, the whole frames present up to the end
        // of the file are the recording. A size that was written is the truth: whatever lies
        // past it is not audio.
        std::uint64_t declared_end = pos + data_size + (data_size & 1u);
        // Example: riff_size 36 and a header ending at 44 give declared_end 44 for a size of 0,
        // and 36 + 8 = 44 <= 44, so data is last. A riff_size of 100 means more chunks follow, and
        // a zero size then stays zero.
        bool data_is_last = riff_size == 0 || std::uint64_t{riff_size} + 8 <= declared_end;
        std::uint64_t frame = std::uint64_t{r.format_.channels} * r.sample_bytes_;
        // Example: 1001 bytes present in a stereo 16-bit file (frame of 4 bytes) give 1000 bytes
        // of whole frames.
        std::uint64_t whole = present - present % frame;
        if (data_size == 0 && data_is_last) data_bytes = whole;
        r.sample_count_ = data_bytes / r.sample_bytes_;
        // readable_samples_ never exceeds sample_count_, and is smaller when the file stops before
        // the declared end.
        r.readable_samples_ = std::min<std::uint64_t>(r.sample_count_, present / r.sample_bytes_);
    } else {
        // Without a file length the declared size is all there is, so every declared sample counts
        // as readable.
        r.sample_count_ = data_bytes / r.sample_bytes_;
        r.readable_samples_ = r.sample_count_;
    }
    r.remaining_ = r.sample_count_;
    return r;
}

// Reads at most min(max, remaining_) samples in one fread of that many samples' bytes.
std::size_t WavReader::read_raw(std::byte* out, std::size_t max) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(max, remaining_));
    if (want == 0) return 0;
    std::size_t got = std::fread(out, 1, want * sample_bytes_, file_.get());
    // Example: 3-byte samples and 10 bytes read give 3 samples; the extra byte is dropped and
    // remaining_ becomes 0, so later calls return 0 even though the stream sits mid-sample.
    std::size_t whole = got / sample_bytes_;
    // A partial sample at the end of a truncated file is not a sample.
    if (whole < want)
        remaining_ = 0;
    else
        remaining_ -= whole;
    return whole;
}

// Seeks to the data offset found by open and restores the full count, which also undoes the
// zeroing that read_raw applies after a short read.
Status<std::string> WavReader::rewind() {
    if (fseeko(file_.get(), static_cast<off_t>(data_offset_), SEEK_SET) != 0) return std::string(std::strerror(errno));
    remaining_ = sample_count_;
    return Unit{};
}

}  // namespace tesmors::library
