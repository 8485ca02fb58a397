#pragma once
// Builds ZIP archives for the FFmpeg unpacking tests, with each entry compressed by the
// method the test names (libzip only writes stored, deflate and bzip2 on this system).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesmors::test {

enum class ZipMethod : std::uint16_t { Stored = 0, Deflate = 8, Bzip2 = 12, Lzma = 14, Zstd = 93, Xz = 95 };

const char* method_name(ZipMethod m);

struct ZipEntry {
    std::string name;
    std::string data;
    ZipMethod method = ZipMethod::Stored;
    std::uint32_t unix_mode = 0100755;
    bool lzma_end_marker = true;                 // LZMA only: with or without the end-of-stream marker
    bool corrupt_data = false;                   // flips a byte in the compressed data
    std::optional<std::uint32_t> declared_size;  // the size the headers give, when not the data's
    std::optional<std::uint32_t> dict_size;      // LZMA and XZ: the dictionary size the header asks for
};

// The bytes of a ZIP archive holding `entries` in order.
std::string build_zip(const std::vector<ZipEntry>& entries);

}  // namespace tesmors::test
