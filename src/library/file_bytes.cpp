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
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

void report_read(std::size_t used, std::string_view bytes) {
    print_out("Successfully read " + std::to_string(used) + " bytes into buffer of size " + std::to_string(used));
    if (!bytes.empty()) {
        std::string first = "First " + std::to_string(std::min<size_t>(bytes.size(), 16)) + " bytes: [";
        for (size_t i = 0; i < bytes.size() && i < 16; ++i) {
            if (i) first += ", ";
            first += std::to_string(static_cast<unsigned char>(bytes[i]));
        }
        print_out(first + "]");
    }
}

// Reads from the descriptor's position to its end. The metadata size is a first guess only.
CommandResult<std::string> read_to_end(int fd, std::uint64_t size) {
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
    report_read(used, buf);
    return buf;
}

struct Opened {
    int fd;
    struct stat sb;
};

CommandResult<Opened> open_for_bytes(const std::string& path) {
    print_out("Reading file bytes: " + path);

    struct stat sb;
    if (::stat(path.c_str(), &sb) != 0) return CommandError("Failed to get file metadata: " + system_text(errno));
    print_out("File size from metadata: " + std::to_string(static_cast<std::uint64_t>(sb.st_size)) + " bytes");

    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return CommandError("Failed to open file: " + system_text(errno));
    return Opened{fd, sb};
}

}  // namespace

CommandResult<std::string> read_file_bytes(const std::string& path) {
    auto opened = open_for_bytes(path);
    if (!opened) return opened.error();
    FileCloser closer{opened->fd};
    return read_to_end(opened->fd, static_cast<std::uint64_t>(opened->sb.st_size));
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

void OpenFile::report_sent() const { report_read(static_cast<std::size_t>(size_), first_); }

CommandResult<std::variant<std::string, OpenFile>> open_file_bytes(const std::string& path) {
    auto opened = open_for_bytes(path);
    if (!opened) return opened.error();
    FileCloser closer{opened->fd};
    // The file as it is now: its size on the descriptor that will send it (the path may have
    // been replaced since it was looked at). Files of /proc and /sys report sizes that mean
    // nothing and occupy no blocks: those are read to their end.
    struct stat sb;
    if (::fstat(opened->fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_size == 0 || sb.st_blocks == 0) {
        auto bytes = read_to_end(opened->fd, static_cast<std::uint64_t>(opened->sb.st_size));
        if (!bytes) return bytes.error();
        return std::variant<std::string, OpenFile>(std::move(*bytes));
    }
    char first[16];
    ssize_t n;
    do {
        n = ::pread(opened->fd, first, sizeof first, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return CommandError("Failed to read file: " + system_text(errno));
    const int fd = std::exchange(closer.fd, -1);
    return std::variant<std::string, OpenFile>(std::in_place_type<OpenFile>, fd, static_cast<std::uint64_t>(sb.st_size),
                                               std::string(first, static_cast<size_t>(n)));
}

}  // namespace tesmors::commands
