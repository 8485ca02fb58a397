/*
 * build_zip assembles a ZIP archive in memory, one byte field at a time. Each entry is compressed
 * by a helper for its method. libzip handles stored, deflate and bzip2 through a temporary
 * archive. liblzma handles LZMA, with ZIP's LZMA header, and XZ, and libzstd handles zstd. Entries
 * can then be made faulty on purpose: corrupted data, a changed dictionary size or a false
 * uncompressed size. Local headers and data go into `out` while the central directory grows
 * alongside, and both are joined under an end record.
 */
#include "support/ffmpeg_zip.hpp"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <lzma.h>
#include <zip.h>
#include <zstd.h>

namespace tesmors::test {

namespace {

// ZIP fields are little-endian, so the low byte comes first.
void put16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// libzip compresses; the raw entry data is then read back out of its archive.
std::string compress_with_libzip(const std::string& data, ZipMethod method) {
    // mkstemp only reserves a unique name. ZIP_TRUNCATE then lets libzip write over the empty
    // file.
    std::string path = (std::filesystem::temp_directory_path() / "ffmpeg-zip-XXXXXX").string();
    int fd = mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("mkstemp");
    ::close(fd);
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_TRUNCATE, &err);
    if (!za) throw std::runtime_error("zip_open");
    // With freep 0 libzip does not take the buffer, and `data` must live until zip_close, where
    // the compression happens.
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    zip_int64_t idx = zip_file_add(za, "x", src, 0);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), static_cast<zip_int32_t>(method), 9);
    if (zip_close(za) != 0) throw std::runtime_error("zip_close");

    za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    zip_stat_t st;
    zip_stat_index(za, 0, 0, &st);
    // This check catches libzip writing another method than the one asked for, since the return
    // value of zip_set_file_compression is not checked.
    if (st.comp_method != static_cast<zip_uint16_t>(method)) throw std::runtime_error("libzip chose another method");
    std::string raw(st.comp_size, '\0');
    // ZIP_FL_COMPRESSED reads the stored bytes without decompressing them.
    zip_file_t* zf = zip_fopen_index(za, 0, ZIP_FL_COMPRESSED);
    zip_int64_t n = zip_fread(zf, raw.data(), raw.size());
    zip_fclose(zf);
    zip_discard(za);
    std::filesystem::remove(path);
    if (n != static_cast<zip_int64_t>(raw.size())) throw std::runtime_error("zip_fread");
    return raw;
}

std::string compress_lzma(const std::string& data, bool end_marker) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 6);
    // Only LZMA1EXT takes the flag that allows an end-of-payload marker; the properties below
    // still come from the plain LZMA1 filter.
    opt.ext_flags = end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::uint8_t props[5];
    lzma_filter props_filter = {LZMA_FILTER_LZMA1, &opt};
    if (lzma_properties_encode(&props_filter, props) != LZMA_OK) throw std::runtime_error("lzma props");
    std::string out;
    out += static_cast<char>(10);  // LZMA SDK version 10.2
    out += static_cast<char>(2);
    // After the two version bytes comes the 16-bit length of the properties that follow, which is
    // 5.
    put16(out, 5);
    out.append(reinterpret_cast<char*>(props), 5);
    // The output buffer leaves headroom above the input size. Encoding fails with an exception if
    // the result does not fit.
    std::string buf(data.size() + data.size() / 2 + 1024, '\0');
    size_t pos = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                               reinterpret_cast<std::uint8_t*>(buf.data()), &pos, buf.size()) != LZMA_OK)
        throw std::runtime_error("lzma encode");
    out.append(buf.data(), pos);
    return out;
}

std::string compress_xz(const std::string& data) {
    // lzma_stream_buffer_bound is large enough for any input, so only a real encoder error can
    // fail.
    std::string buf(lzma_stream_buffer_bound(data.size()), '\0');
    size_t pos = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                                data.size(), reinterpret_cast<std::uint8_t*>(buf.data()), &pos, buf.size()) != LZMA_OK)
        throw std::runtime_error("xz encode");
    buf.resize(pos);
    return buf;
}

std::string compress_zstd(const std::string& data) {
    std::string buf(ZSTD_compressBound(data.size()), '\0');
    // Compression level 3.
    size_t n = ZSTD_compress(buf.data(), buf.size(), data.data(), data.size(), 3);
    if (ZSTD_isError(n)) throw std::runtime_error("zstd encode");
    buf.resize(n);
    return buf;
}

// Rewrites the dictionary size in the properties of an LZMA entry (after the 4-byte ZIP
// LZMA header and the properties byte) or in the first block header of an XZ stream.
void set_dict_size(std::string& raw, ZipMethod method, std::uint32_t dict) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(raw.data());
    if (method == ZipMethod::Lzma) {
        // Byte 4 holds the lc/lp/pb properties, and bytes 5–8 hold the dictionary size in
        // little-endian order. For example, 1<<20 becomes 00 00 10 00.
        for (int i = 0; i < 4; ++i) bytes[5 + i] = static_cast<std::uint8_t>(dict >> (8 * i));
        return;
    }
    if (method != ZipMethod::Xz) throw std::runtime_error("no dictionary in this method");
    constexpr size_t kStreamHeader = 12;
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 0;
    block.check = LZMA_CHECK_CRC64;
    block.filters = filters;
    // The XZ stream header is 12 bytes long. The first block header starts right after it, and its
    // first byte encodes the header's length.
    block.header_size = lzma_block_header_size_decode(bytes[kStreamHeader]);
    if (lzma_block_header_decode(&block, nullptr, bytes + kStreamHeader) != LZMA_OK)
        throw std::runtime_error("xz block header");
    // The first filter is the one whose dictionary is changed. Re-encoding writes the header back
    // over the same bytes with a freshly computed CRC32.
    static_cast<lzma_options_lzma*>(filters[0].options)->dict_size = dict;
    if (lzma_block_header_encode(&block, bytes + kStreamHeader) != LZMA_OK)
        throw std::runtime_error("xz block header encode");
    // Decoding with a null allocator gets each filter's options from malloc, so they are freed
    // here.
    for (size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) free(filters[i].options);
}

}  // namespace

const char* method_name(ZipMethod m) {
    switch (m) {
        case ZipMethod::Stored:
            return "stored";
        case ZipMethod::Deflate:
            return "deflate";
        case ZipMethod::Bzip2:
            return "bzip2";
        case ZipMethod::Lzma:
            return "lzma";
        case ZipMethod::Zstd:
            return "zstd";
        case ZipMethod::Xz:
            return "xz";
    }
    // Reached only for a value outside the enum.
    return "?";
}

std::string build_zip(const std::vector<ZipEntry>& entries) {
    std::string out, central;
    for (const auto& e : entries) {
        std::string raw;
        switch (e.method) {
            case ZipMethod::Stored:
            case ZipMethod::Deflate:
            case ZipMethod::Bzip2:
                raw = compress_with_libzip(e.data, e.method);
                break;
            case ZipMethod::Lzma:
                raw = compress_lzma(e.data, e.lzma_end_marker);
                break;
            case ZipMethod::Zstd:
                raw = compress_zstd(e.data);
                break;
            case ZipMethod::Xz:
                raw = compress_xz(e.data);
                break;
        }
        // Flipping the middle byte leaves the CRC, which is computed from the original data, out
        // of step with what decompresses, or breaks decoding outright.
        if (e.corrupt_data && !raw.empty()) raw[raw.size() / 2] = static_cast<char>(raw[raw.size() / 2] ^ 0x5a);
        if (e.dict_size) set_dict_size(raw, e.method, *e.dict_size);
        // A declared_size is written into both the local and central headers in place of the real
        // uncompressed size.
        const std::uint32_t size = e.declared_size ? *e.declared_size : static_cast<std::uint32_t>(e.data.size());
        // liblzma's lzma_crc32 is the standard CRC-32 that ZIP headers expect, computed here over
        // the uncompressed data.
        const std::uint32_t crc = lzma_crc32(reinterpret_cast<const std::uint8_t*>(e.data.data()), e.data.size(), 0);
        // The version-needed values follow the ZIP specification: 1.0 for stored, 2.0 for deflate
        // and 6.3 for the other methods.
        const unsigned version = e.method == ZipMethod::Stored ? 10 : e.method == ZipMethod::Deflate ? 20 : 63;
        // General-purpose bit 1 tells readers that an LZMA entry ends with an end marker.
        const unsigned flags = (e.method == ZipMethod::Lzma && e.lzma_end_marker) ? 2 : 0;
        // Offsets and sizes are 32-bit and no ZIP64 records are written, so archives must stay
        // below 4 GiB.
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());

        // The local file header signature comes first.
        put32(out, 0x04034b50);
        put16(out, version);
        put16(out, flags);
        put16(out, static_cast<unsigned>(e.method));
        put16(out, 0);       // time
        put16(out, 0x5a21);  // date: 2025-01-01
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(raw.size()));
        put32(out, size);
        // Sizes are known in advance, so no data descriptor follows. The extra field is empty, and
        // the name and raw data come right after the header.
        put16(out, static_cast<unsigned>(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += raw;

        put32(central, 0x02014b50);
        put16(central, (3u << 8) | 63u);  // made on Unix
        put16(central, version);
        put16(central, flags);
        put16(central, static_cast<unsigned>(e.method));
        put16(central, 0);
        put16(central, 0x5a21);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(raw.size()));
        put32(central, size);
        put16(central, static_cast<unsigned>(e.name.size()));
        put16(central, 0);  // extra
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        // The Unix mode goes in the high 16 bits of the external attributes, so mode 0755 becomes
        // 0x01ED0000.
        put32(central, e.unix_mode << 16);
        put32(central, offset);
        central += e.name;
    }
    // The central directory starts right after the last local entry's data.
    const std::uint32_t cd_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    // The end-of-central-directory record holds disk numbers 0, then the entry count for this disk
    // and in total (16-bit each), then the directory's size and offset, and finally an empty
    // comment.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<unsigned>(entries.size()));
    put16(out, static_cast<unsigned>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

}  // namespace tesmors::test
