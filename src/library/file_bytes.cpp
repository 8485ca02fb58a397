#include "library/file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/print.hpp"
#include "library/commands.hpp"
#include "library/text.hpp"

namespace tesmors::library {

namespace {

// Each byte's digits followed by a comma, padded to 4 bytes so one fixed-size copy writes it.
struct ByteTable {
    std::array<std::array<char, 4>, 256> text{};
    std::array<std::uint8_t, 256> len{};  // digits plus the comma
    constexpr ByteTable() {
        for (int b = 0; b < 256; ++b) {
            int n = 0;
            if (b >= 100) text[b][n++] = static_cast<char>('0' + b / 100);
            if (b >= 10) text[b][n++] = static_cast<char>('0' + b / 10 % 10);
            text[b][n++] = static_cast<char>('0' + b % 10);
            text[b][n++] = ',';
            len[b] = static_cast<std::uint8_t>(n);
        }
    }
};
constexpr ByteTable kTable;

}  // namespace

std::string encode_byte_array(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return "[]";
    size_t total = 1;  // "[" ; the last comma becomes "]"
    for (std::uint8_t b : bytes) total += kTable.len[b];
    std::string out(total + 3, '\0');  // slack for the last fixed-size copy
    char* p = out.data();
    *p++ = '[';
    for (std::uint8_t b : bytes) {
        std::memcpy(p, kTable.text[b].data(), 4);
        p += kTable.len[b];
    }
    p[-1] = ']';
    out.resize(total);
    return out;
}

}  // namespace tesmors::library

namespace tesmors::commands {

namespace {

std::string system_text(int e) { return std::strerror(e); }

struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

}  // namespace

CommandResult<std::string> read_file_bytes(const std::string& path) {
    print_out("Reading file bytes: " + path);

    struct stat sb;
    if (::stat(path.c_str(), &sb) != 0) return CommandError("Failed to get file metadata: " + system_text(errno));
    const auto size = static_cast<std::uint64_t>(sb.st_size);
    print_out("File size from metadata: " + std::to_string(size) + " bytes");

    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return CommandError("Failed to open file: " + system_text(errno));
    FileCloser closer{fd};

    // The metadata size is a first guess only: the file is read to its end.
    std::vector<std::uint8_t> buf;
    buf.resize(static_cast<size_t>(size) + 1);
    size_t used = 0;
    for (;;) {
        if (used == buf.size()) buf.resize(buf.size() * 2);
        ssize_t n = ::read(fd, buf.data() + used, buf.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return CommandError("Failed to read file: " + system_text(errno));
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    buf.resize(used);

    print_out("Successfully read " + std::to_string(used) + " bytes into buffer of size " + std::to_string(buf.size()));
    if (!buf.empty()) {
        std::string first = "First " + std::to_string(std::min<size_t>(buf.size(), 16)) + " bytes: [";
        for (size_t i = 0; i < buf.size() && i < 16; ++i) {
            if (i) first += ", ";
            first += std::to_string(buf[i]);
        }
        print_out(first + "]");
    }
    return library::encode_byte_array(buf);
}

}  // namespace tesmors::commands
