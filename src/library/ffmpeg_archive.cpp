/*
 * Takes the one FFmpeg executable out of a ZIP archive and leaves it as dir/ffmpeg. unpack opens
 * the archive with consistency checks, refuses it if any entry name could escape the folder, and
 * picks the shallowest regular entry whose last component is "ffmpeg". It then writes that entry
 * into a temporary file beside the target. extract_entry lets libzip decompress the methods it
 * knows, and reads zstd, XZ and LZMA entries raw to decode them here. Every decoder writes through
 * a Sink, which caps the output at the declared size and keeps a CRC-32; size and CRC are checked
 * before the file is made executable and renamed into place.
 */
#include "library/ffmpeg_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <lzma.h>
#include <zip.h>
#include <zstd.h>

namespace tesmors::library {

namespace fs = std::filesystem;

namespace {

// libzip 1.7 has no name for it yet.
constexpr std::int32_t kMethodZstd = 93;
// 64 KiB: the buffer size for plain copies, zstd input and both LZMA buffers.
constexpr size_t kChunk = 1 << 16;
// What the LZMA and XZ decoders may take. The densest presets (xz -9, 7-Zip ultra) need
// about 65 MiB; a header that asks for gigabytes is not an FFmpeg build.
constexpr std::uint64_t kDecoderMemory = 256ull << 20;

std::string errno_text(int e) { return std::strerror(e); }

// zip_open reports failure only as an int code, so a temporary zip_error_t is built from it to get
// the text.
std::string zip_open_error(int code) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return text;
}

// Absolute names and ".." components would place files outside the unpacking folder.
bool name_is_safe(const std::string& name) {
    // Components are split on both separators. For "bin/../ffmpeg" the components are "bin", "..",
    // "ffmpeg", so it fails; "a..b" passes. A trailing separator leaves one empty last component,
    // which is checked and passes.
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

// Splits on '/' only: "ffmpeg-7/bin/ffmpeg" gives "ffmpeg".
std::string last_component(const std::string& name) {
    size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Counts '/': "ffmpeg" is 0 and "ffmpeg-7/bin/ffmpeg" is 2.
size_t depth(const std::string& name) {
    size_t n = 0;
    for (char c : name) n += c == '/';
    return n;
}

// Owns the open archive; zip_discard closes it without writing anything back.
struct ZipArchive {
    zip_t* za = nullptr;
    ~ZipArchive() {
        if (za) zip_discard(za);
    }
};

struct ZipFile {
    zip_file_t* zf = nullptr;
    ~ZipFile() {
        if (zf) zip_fclose(zf);
    }
    // Reads up to `cap` bytes; 0 at the end.
    Result<size_t> read(std::uint8_t* buf, size_t cap) {
        // zip_fread returns -1 on failure, so a negative count is turned into the file's error
        // text.
        zip_int64_t n = zip_fread(zf, buf, cap);
        if (n < 0) return Error(zip_file_strerror(zf));
        return static_cast<size_t>(n);
    }
    // Reads until `cap` bytes or the end.
    Result<size_t> read_full(std::uint8_t* buf, size_t cap) {
        // A single zip_fread may return fewer bytes than asked, so this loops until the buffer is
        // full or the entry ends.
        size_t got = 0;
        while (got < cap) {
            auto n = read(buf + got, cap - got);
            if (!n) return n.error();
            if (*n == 0) break;
            got += *n;
        }
        return got;
    }
};

// The output file with the running size and CRC-32 of what went in. Nothing past the
// entry's declared size is ever written.
struct Sink {
    // limit is the entry's declared size; crc starts at 0 and runs through lzma_crc32, the same
    // CRC-32 that ZIP records.
    int fd = -1;
    std::uint64_t limit = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;

    Status<> write(const std::uint8_t* data, size_t len) {
        // size never exceeds limit, so limit - size cannot wrap. The check comes before the CRC
        // and the write, so a decoder that yields too much stops before a byte past the limit is
        // written.
        if (len > limit - size) return Error("Entry size does not match the archive");
        crc = lzma_crc32(data, len, crc);
        size += len;
        // Loops over partial writes and retries on EINTR.
        while (len > 0) {
            ssize_t n = ::write(fd, data, len);
            if (n < 0) {
                if (errno == EINTR) continue;
                return Error(errno_text(errno));
            }
            data += n;
            len -= static_cast<size_t>(n);
        }
        return ok_status();
    }
};

// libzip has already decompressed the data, so the bytes are copied as they come.
Status<> copy_plain(ZipFile& in, Sink& out) {
    std::vector<std::uint8_t> buf(kChunk);
    for (;;) {
        auto n = in.read(buf.data(), buf.size());
        if (!n) return n.error();
        if (*n == 0) return ok_status();
        if (auto w = out.write(buf.data(), *n); !w) return w;
    }
}

// The entry is opened raw, so the input is zstd frames.
Status<> decode_zstd(ZipFile& in, Sink& out) {
    std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream*)> ds(ZSTD_createDStream(), ZSTD_freeDStream);
    if (!ds) return Error("Out of memory for the zstd decoder");
    std::vector<std::uint8_t> ibuf(kChunk), obuf(ZSTD_DStreamOutSize());
    // ZSTD_decompressStream returns 0 only once a frame is fully decoded and flushed; any other
    // value left at the end means the data stopped early.
    size_t last = 1;       // 0 once a frame is complete
    bool pending = false;  // the last call filled the output: more may be waiting
    for (;;) {
        auto n = in.read(ibuf.data(), ibuf.size());
        if (!n) return n.error();
        // Stops only when the entry is exhausted and the last call did not fill the output buffer.
        if (*n == 0 && !pending) break;
        // At the end of input, with output still pending, this is an empty buffer, and the
        // do-while runs once more to drain the decoder.
        ZSTD_inBuffer input{ibuf.data(), *n, 0};
        do {
            ZSTD_outBuffer output{obuf.data(), obuf.size(), 0};
            last = ZSTD_decompressStream(ds.get(), &output, &input);
            if (ZSTD_isError(last)) return Error(std::string("zstd: ") + ZSTD_getErrorName(last));
            if (auto w = out.write(obuf.data(), output.pos); !w) return w;
            // A full output buffer means the decoder may still hold data even with no input left,
            // so the loop keeps calling it.
            pending = output.pos == output.size;
        } while (input.pos < input.size || pending);
        // The end of input has been drained; leave.
        if (*n == 0) break;
    }
    if (last != 0) return Error("zstd: truncated data");
    return ok_status();
}

// Runs an initialised liblzma decoder over the rest of the entry's raw data.
Status<> run_lzma(lzma_stream& strm, ZipFile& in, Sink& out, const std::uint8_t* head, size_t head_len) {
    // Bytes in head are decoded before anything is read from the entry.
    std::vector<std::uint8_t> ibuf(kChunk), obuf(kChunk);
    strm.next_in = head;
    strm.avail_in = head_len;
    bool eof = false;
    for (;;) {
        // Input is refilled only when drained. A read of 0 sets eof, and from then on LZMA_FINISH
        // tells the decoder no more input comes.
        if (strm.avail_in == 0 && !eof) {
            auto n = in.read(ibuf.data(), ibuf.size());
            if (!n) return n.error();
            eof = *n == 0;
            strm.next_in = ibuf.data();
            strm.avail_in = *n;
        }
        strm.next_out = obuf.data();
        strm.avail_out = obuf.size();
        lzma_ret ret = lzma_code(&strm, eof ? LZMA_FINISH : LZMA_RUN);
        // Output from this call is written before ret is examined, so the final call's bytes are
        // not lost.
        if (auto w = out.write(obuf.data(), obuf.size() - strm.avail_out); !w) return w;
        if (ret == LZMA_STREAM_END) return ok_status();
        // LZMA_BUF_ERROR under LZMA_FINISH means the decoder cannot progress with no input left:
        // the stream is cut short.
        if (ret == LZMA_BUF_ERROR && eof) return Error("lzma: truncated data");
        if (ret == LZMA_MEMLIMIT_ERROR) return Error("lzma: the entry needs more memory than allowed");
        if (ret != LZMA_OK) return Error("lzma: decoding error " + std::to_string(static_cast<int>(ret)));
    }
}

Status<> decode_xz(ZipFile& in, Sink& out) {
    lzma_stream strm = LZMA_STREAM_INIT;
    // The XZ stream decoder enforces kDecoderMemory itself. lzma_end runs whatever run_lzma
    // returns, to free the decoder.
    if (lzma_stream_decoder(&strm, kDecoderMemory, 0) != LZMA_OK) return Error("Cannot start the xz decoder");
    auto st = run_lzma(strm, in, out, nullptr, 0);
    lzma_end(&strm);
    return st;
}

// ZIP's LZMA data: version (2 bytes), properties size (2), the LZMA1 properties (5), then the
// raw stream, with or without an end marker.
Status<> decode_lzma(ZipFile& in, Sink& out, std::uint64_t size) {
    // Only bytes 2 to 8 are examined: the properties size must be 5 (little-endian), then the five
    // property bytes.
    std::uint8_t head[9];
    auto n = in.read_full(head, sizeof head);
    if (!n) return n.error();
    if (*n < sizeof head || head[2] != 5 || head[3] != 0) return Error("lzma: bad entry header");
    // The properties byte is (pb * 5 + lp) * 9 + lc, so it is below 225. For example 93 gives lc =
    // 93 % 9 = 3, then 93 / 9 = 10, so lp = 0 and pb = 2.
    unsigned d = head[4];
    if (d >= 9 * 5 * 5) return Error("lzma: bad properties");
    lzma_options_lzma opt{};
    opt.lc = d % 9;
    d /= 9;
    opt.lp = d % 5;
    opt.pb = d / 5;
    // The dictionary size is a little-endian 32-bit value; values below liblzma's minimum are
    // raised to it.
    opt.dict_size = static_cast<std::uint32_t>(head[5]) | static_cast<std::uint32_t>(head[6]) << 8 |
                    static_cast<std::uint32_t>(head[7]) << 16 | static_cast<std::uint32_t>(head[8]) << 24;
    if (opt.dict_size < LZMA_DICT_SIZE_MIN) opt.dict_size = LZMA_DICT_SIZE_MIN;
    // ALLOW_EOPM accepts an end marker. The size given to lzma_set_ext_size lets a stream without
    // one end after exactly that many bytes.
    opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(opt, size);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    // The raw decoder takes no memory limit: check what the header asks for first.
    if (lzma_raw_decoder_memusage(filters) > kDecoderMemory)
        return Error("lzma: the entry needs more memory than allowed");
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&strm, filters) != LZMA_OK) return Error("Cannot start the lzma decoder");
    auto st = run_lzma(strm, in, out, nullptr, 0);
    lzma_end(&strm);
    return st;
}

// zip_compression_method_supported with 0 asks about decompression. Methods libzip can decompress
// take priority, so a libzip that knows zstd decodes it itself; zstd, XZ and LZMA otherwise come
// raw via ZIP_FL_COMPRESSED.
Status<> extract_entry(zip_t* za, zip_uint64_t index, const zip_stat_t& st, Sink& out) {
    const std::int32_t method = st.comp_method;
    const bool by_libzip = zip_compression_method_supported(method, 0) != 0;
    if (!by_libzip && method != kMethodZstd && method != ZIP_CM_XZ && method != ZIP_CM_LZMA)
        return Error("Unsupported compression method " + std::to_string(method));

    ZipFile in;
    in.zf = zip_fopen_index(za, index, by_libzip ? 0 : ZIP_FL_COMPRESSED);
    if (!in.zf) return Error(zip_strerror(za));
    Status<> st_decode = by_libzip               ? copy_plain(in, out)
                         : method == kMethodZstd ? decode_zstd(in, out)
                         : method == ZIP_CM_XZ   ? decode_xz(in, out)
                                                 : decode_lzma(in, out, st.size);
    if (!st_decode) return st_decode;
    // Sink only stops output that runs long; this catches output that comes up short.
    if (out.size != st.size) return Error("Entry size does not match the archive");
    // The CRC is compared only when libzip reports one.
    if ((st.valid & ZIP_STAT_CRC) && out.crc != st.crc) return Error("Entry CRC does not match the archive");
    return ok_status();
}

Status<> unpack(const fs::path& archive, const fs::path& dir) {
    int code = 0;
    ZipArchive zip;
    // ZIP_CHECKCONS makes libzip run consistency checks on the archive while opening it.
    zip.za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!zip.za) return Error("Cannot open the FFmpeg archive: " + zip_open_error(code));

    zip_int64_t count = zip_get_num_entries(zip.za, 0);
    std::int64_t chosen = -1;
    zip_stat_t chosen_st;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // One entry that cannot be read fails the whole archive.
        if (zip_stat_index(zip.za, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            return Error(std::string("Cannot read the FFmpeg archive: ") + zip_strerror(zip.za));
        std::string name = st.name;
        // An unsafe name anywhere refuses the archive, even if it is not the entry extracted.
        if (!name_is_safe(name)) return Error("The FFmpeg archive has an entry outside its folder: " + name);
        // Directory entries are skipped, and so are names whose last component is not exactly
        // "ffmpeg" (e.g. "ffmpeg.exe").
        if (name.back() == '/' || last_component(name) != "ffmpeg") continue;
        zip_uint8_t opsys = 0;
        zip_uint32_t attrs = 0;
        // Unix external attributes keep the file mode in the upper 16 bits. Symlinks and
        // directories are skipped; entries from other systems are taken as they are.
        if (zip_file_get_external_attributes(zip.za, static_cast<zip_uint64_t>(i), 0, &opsys, &attrs) == 0 &&
            opsys == ZIP_OPSYS_UNIX) {
            mode_t mode = attrs >> 16;
            if (S_ISLNK(mode) || S_ISDIR(mode)) continue;
        }
        // Only a strictly shallower entry replaces the choice, so on equal depth the first one
        // wins: "ffmpeg-7/ffmpeg" (depth 1) beats "ffmpeg-7/bin/ffmpeg" (depth 2).
        if (chosen < 0 || depth(name) < depth(chosen_st.name)) {
            chosen = i;
            chosen_st = st;
        }
    }
    if (chosen < 0) return Error("The FFmpeg archive holds no FFmpeg executable");
    // The declared size becomes the Sink's limit and the final size check.
    if (!(chosen_st.valid & ZIP_STAT_SIZE)) return Error("The FFmpeg archive does not give the executable's size");
    if ((chosen_st.valid & ZIP_STAT_ENCRYPTION_METHOD) && chosen_st.encryption_method != ZIP_EM_NONE)
        return Error("The FFmpeg executable in the archive is encrypted");

    // Written beside its final place and renamed, so nobody ever runs a half-written file.
    std::string tmpl = (dir / ".ffmpeg-unpack-XXXXXX").string();
    // The temporary file sits in the target directory, so the rename stays within one filesystem;
    // O_CLOEXEC keeps the descriptor out of child processes.
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return Error("Cannot create a file in the FFmpeg tool directory: " + errno_text(errno));
    Sink sink{fd, chosen_st.size};
    auto st = extract_entry(zip.za, static_cast<zip_uint64_t>(chosen), chosen_st, sink);
    // The file is made executable only after a successful extraction.
    if (st && ::fchmod(fd, 0755) != 0) st = Error(errno_text(errno));
    // A close failure is reported only when nothing failed earlier; the descriptor is closed
    // either way.
    if (::close(fd) != 0 && st) st = Error(errno_text(errno));
    // rename replaces any existing ffmpeg.
    if (st && ::rename(tmpl.c_str(), (dir / "ffmpeg").c_str()) != 0) st = Error(errno_text(errno));
    // On any failure the temporary file is unlinked, and the error names the entry.
    if (!st) {
        ::unlink(tmpl.c_str());
        return st.error().context("Cannot unpack " + std::string(chosen_st.name));
    }
    return ok_status();
}

}  // namespace

Status<> unpack_ffmpeg_archive(const fs::path& archive, const fs::path& dir) {
    auto st = unpack(archive, dir);
    std::error_code ec;
    // Removal errors go into ec and are ignored, so the result is unpack's.
    fs::remove(archive, ec);
    return st;
}

}  // namespace tesmors::library
