/*
 * Writes the merged mono 16-bit file under a hidden, locked temporary name beside the final one.
 * create first removes leftovers of killed merges, then makes and locks a fresh temporary file and
 * writes a header whose data size is 0. write appends little-endian samples and counts their
 * bytes. finalize rewrites the header with the real size, flushes and fsyncs the file, renames it,
 * and syncs the directory. discard removes the temporary file after any failure and on
 * destruction; the exclusive lock, held until the file is closed, is what tells other merges'
 * cleanup that the file is in use.
 */
#include "library/merge_writer.hpp"

#include <array>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/merge_private.hpp"

namespace tesmors::library::detail {

namespace {

// Syncing the directory makes the rename itself last through a power cut. Failures here are
// ignored because the file data is already on disk.
void sync_dir(const std::string& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// Partial files of merges that were killed: a running merge holds a lock on its own.
void remove_dead_leftovers(const std::string& dir, const std::string& prefix) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().native();
        // The extra 6 characters match the XXXXXX suffix that mkostemp fills in.
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
        std::string path = join(dir, name);
        // O_NOFOLLOW refuses a symlink, and O_NONBLOCK keeps the open from waiting on special
        // files.
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // Only regular files whose lock can be taken at once are unlinked, since a running merge
        // keeps its own file locked.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
        ::close(fd);
    }
}

// Builds the 44-byte canonical header for mono 16-bit PCM. The RIFF size is 36 + data, the byte
// rate is rate * 2 and the block align is 2. For example, 48000 Hz gives a byte rate of 96000.
std::array<unsigned char, 44> header(std::uint32_t rate, std::uint32_t data) {
    std::array<unsigned char, 44> h{};
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    auto put16 = [&](std::size_t at, std::uint16_t v) {
        h[at] = static_cast<unsigned char>(v & 0xFF);
        h[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    std::memcpy(&h[0], "RIFF", 4);
    put32(4, 36 + data);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);  // PCM
    put16(22, 1);  // mono
    put32(24, rate);
    put32(28, rate * 2);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(&h[36], "data", 4);
    put32(40, data);
    return h;
}

}  // namespace

Result<MergedWriter, std::string> MergedWriter::create(const std::string& dir, const std::string& file,
                                                       std::uint32_t rate) {
    MergedWriter w;
    w.dir_ = dir;
    w.final_ = join(dir, file);
    const std::string stem = join(dir, "." + file + ".");
    remove_dead_leftovers(dir, "." + file + ".");
    // A cleaner of another merge may unlink a fresh file before it is locked: make another.
    for (int attempt = 0; attempt < 3 && !w.file_; ++attempt) {
        std::string tmp = stem + "XXXXXX";
        // mkostemp replaces XXXXXX in place and opens the file exclusively.
        int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
        if (fd < 0) return errno_text();
        struct stat st {};
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0) {
            std::string err = errno_text();
            ::close(fd);
            ::unlink(tmp.c_str());
            return err;
        }
        // A link count of 0 means another merge's cleanup unlinked the file between mkostemp and
        // flock. That descriptor is then useless, so another name is tried.
        if (st.st_nlink == 0) {
            ::close(fd);
            continue;
        }
        w.file_ = ::fdopen(fd, "wb");
        if (!w.file_) {
            std::string err = errno_text();
            ::close(fd);
            ::unlink(tmp.c_str());
            return err;
        }
        w.tmp_ = tmp;
    }
    if (!w.file_) return std::string("the temporary file was removed while it was being created");
    // The size 0 is a placeholder until finalize writes the real header.
    auto h = header(rate, 0);
    if (std::fwrite(h.data(), 1, h.size(), w.file_) != h.size()) return errno_text();
    w.rate_ = rate;
    return w;
}

Status<std::string> MergedWriter::write(const std::int16_t* samples, std::size_t n) {
    // The limit keeps 36 + data within the 32-bit RIFF size. It is checked before anything is
    // written, so a refused block leaves the file unchanged.
    if (data_bytes_ + 2 * std::uint64_t{n} > kMaxData) return std::string("the WAV data size limit is reached");
    bytes_.resize(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        // The cast keeps the two's-complement bit pattern, which is then written low byte first.
        auto u = static_cast<std::uint16_t>(samples[i]);
        bytes_[2 * i] = static_cast<unsigned char>(u & 0xFF);
        bytes_[2 * i + 1] = static_cast<unsigned char>(u >> 8);
    }
    if (std::fwrite(bytes_.data(), 1, bytes_.size(), file_) != bytes_.size()) return errno_text();
    data_bytes_ += bytes_.size();
    return Unit{};
}

// The steps run in order and stop at the first failure: flush the samples, seek to the start,
// rewrite the header, flush, fsync, rename. The rename therefore happens only after the data is on
// disk, and any failure discards the temporary file and returns the errno text.
Status<std::string> MergedWriter::finalize() {
    if (!file_) return std::string("the file is closed");
    std::FILE* f = file_;
    auto h = header(rate_, static_cast<std::uint32_t>(data_bytes_));
    bool ok = std::fflush(f) == 0 && fseeko(f, 0, SEEK_SET) == 0 && std::fwrite(h.data(), 1, h.size(), f) == h.size() &&
              std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0 && ::rename(tmp_.c_str(), final_.c_str()) == 0;
    if (!ok) {
        std::string err = errno_text();
        discard();
        return err;
    }
    // Both fields are cleared before closing, so neither discard nor the destructor can unlink the
    // final name or close the file twice.
    tmp_.clear();
    file_ = nullptr;
    // The lock goes with the close; the name is already final.
    if (std::fclose(f) != 0) return errno_text();
    sync_dir(dir_);
    return Unit{};
}

// The file is unlinked while it is still locked, then closed. A second call does nothing because
// both fields are already cleared.
void MergedWriter::discard() {
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
    tmp_.clear();
    if (file_) std::fclose(std::exchange(file_, nullptr));
}

}  // namespace tesmors::library::detail
