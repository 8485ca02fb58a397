// read_file_bytes: a file's whole content for the page to upload.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/print.hpp"
#include "library/commands.hpp"
#include "library/text.hpp"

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
    // A string holds the bytes so that the answer takes them over without a copy.
    std::string buf;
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
            first += std::to_string(static_cast<unsigned char>(buf[i]));
        }
        print_out(first + "]");
    }
    return buf;
}

}  // namespace tesmors::commands
