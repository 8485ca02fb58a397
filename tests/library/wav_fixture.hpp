/*
 * Assembles little-endian RIFF/WAVE files in memory. A Spec decides the fmt chunk, and a Layout
 * can override the two size fields and place extra bytes before or after the data chunk. wav_bytes
 * joins these in file order. s16 and f32 turn sample values into data bytes, write_file and
 * read_file move Bytes to and from disk, and TempDir gives each test a folder of its own.
 */
#pragma once
// Builds WAV files byte by byte for the library tests, including the odd ones (stale
// header sizes, extra chunks, formats the merge refuses).
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace wavfix {

using Bytes = std::vector<unsigned char>;

// Low byte first, the order in which RIFF stores its numbers.
inline void put16(Bytes& b, std::uint16_t v) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
}
inline void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
// Copies exactly four characters with no check, so `t` must point at four readable chars, as the
// four-character literals passed here do.
inline void put_tag(Bytes& b, const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(t[i]));
}

enum class Fmt { Pcm, Float, Extensible, ExtensibleFloat };

struct Spec {
    std::uint16_t channels = 1;
    std::uint32_t rate = 48000;
    std::uint16_t bits = 16;
    Fmt fmt = Fmt::Pcm;
    std::optional<std::uint16_t> tag;  // overrides the format tag
};

inline Bytes fmt_chunk(const Spec& s) {
    Bytes c;
    bool ext = s.fmt == Fmt::Extensible || s.fmt == Fmt::ExtensibleFloat;
    put_tag(c, "fmt ");
    put32(c, ext ? 40 : 16);
    std::uint16_t tag = s.tag ? *s.tag : ext ? 0xFFFE : s.fmt == Fmt::Float ? 3 : 1;
    put16(c, tag);
    put16(c, s.channels);
    put32(c, s.rate);
    // Byte rate and block align follow from the other fields: 48000 Hz stereo 16-bit gives 192000
    // and 4.
    put32(c, s.rate * s.channels * (s.bits / 8));
    put16(c, static_cast<std::uint16_t>(s.channels * (s.bits / 8)));
    put16(c, s.bits);
    if (ext) {
        put16(c, 22);
        put16(c, s.bits);
        // One mask bit per channel, so 3 channels give 7. From 32 channels on, the mask is all
        // ones, since shifting a 32-bit value by 32 or more is undefined.
        put32(c, s.channels >= 32 ? 0xFFFFFFFFu : (1u << s.channels) - 1);
        put16(c, s.fmt == Fmt::ExtensibleFloat ? 3 : 1);
        const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        c.insert(c.end(), tail, tail + 14);
    }
    return c;
}

struct Layout {
    std::optional<std::uint32_t> riff_size;  // default: consistent
    std::optional<std::uint32_t> data_size;  // default: the data's length
    Bytes before_data;                       // chunks between fmt and data
    Bytes after_data;                        // bytes after the data (a chunk, or junk)
};

// The default RIFF size counts everything after its own field, after_data included: mono 16-bit
// with two samples gives 4 + 24 + 0 + 8 + 4 = 40. Overridden sizes are written exactly as given,
// so a header can disagree with the bytes that follow it.
inline Bytes wav_bytes(const Spec& s, const Bytes& data, const Layout& l = {}) {
    Bytes fmt = fmt_chunk(s);
    std::uint32_t dsize = l.data_size ? *l.data_size : static_cast<std::uint32_t>(data.size());
    Bytes b;
    put_tag(b, "RIFF");
    std::uint32_t riff =
        static_cast<std::uint32_t>(4 + fmt.size() + l.before_data.size() + 8 + data.size() + l.after_data.size());
    put32(b, l.riff_size ? *l.riff_size : riff);
    put_tag(b, "WAVE");
    b.insert(b.end(), fmt.begin(), fmt.end());
    b.insert(b.end(), l.before_data.begin(), l.before_data.end());
    put_tag(b, "data");
    put32(b, dsize);
    b.insert(b.end(), data.begin(), data.end());
    b.insert(b.end(), l.after_data.begin(), l.after_data.end());
    return b;
}

inline Bytes s16(const std::vector<int>& v) {
    Bytes b;
    // Each value is narrowed to a signed 16-bit value first, so -1 is written as FF FF.
    for (int x : v) put16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(x)));
    return b;
}
inline Bytes f32(const std::vector<float>& v) {
    // Copies the host's float bytes just as they lie in memory.
    Bytes b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

inline void write_file(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
inline Bytes read_file(const std::filesystem::path& p) {
    std::ifstream i(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(i)), std::istreambuf_iterator<char>());
}

// A fresh directory under the system's temp folder, removed at the end of the test.
class TempDir {
public:
    // mkdtemp overwrites the XXXXXX in the buffer with a unique suffix and creates the folder, so
    // the buffer must be writable, which std::string::data() gives.
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "tesmors-lib-XXXXXX").string();
        path_ = mkdtemp(t.data());
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& n) const { return path_ / n; }

private:
    std::filesystem::path path_;
};

}  // namespace wavfix
