#pragma once
// Commands of the recordings library and audio processing.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "platform/appshell/app.hpp"

namespace tesmors::commands {

// The merged file's path.
CommandResult<std::string> merge_audio_files(const std::string& mic_file_path, const std::string& sys_file_path);
// An array of Recording objects (ordered_json: keys stay in the order they are set).
CommandResult<nlohmann::ordered_json> list_recordings(const appshell::AppHandle& app);
bool check_ffmpeg(const appshell::AppHandle& app);
// convert_to_m4a: library/ffmpeg_command.hpp, on the launcher the host was built with.
// The file's bytes, as they are (the bridge hands them to the page as a binary body).
CommandResult<std::string> read_file_bytes(const std::string& path);

// A regular file opened by open_file_bytes, for the carrier to send from its descriptor.
class OpenFile {
public:
    OpenFile(int fd, std::uint64_t size, std::string first) : fd_(fd), size_(size), first_(std::move(first)) {}
    OpenFile(OpenFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(o.size_), first_(std::move(o.first_)) {}
    OpenFile& operator=(OpenFile&&) = delete;
    ~OpenFile();
    std::uint64_t size() const { return size_; }
    // The descriptor, now the caller's to close.
    int release() { return std::exchange(fd_, -1); }
    // The lines read_file_bytes prints once the bytes are read: for when they have been sent.
    void report_sent() const;

private:
    int fd_;
    std::uint64_t size_;
    std::string first_;  // the first bytes, for the report
};

// read_file_bytes for a carrier that sends a file from its descriptor, so the page need not
// wait for the whole file to be read first: a regular file comes back open, its size taken from
// its metadata, with the lines about its bytes left to OpenFile::report_sent; any other file is
// read to its end, as read_file_bytes reads it.
CommandResult<std::variant<std::string, OpenFile>> open_file_bytes(const std::string& path);

}  // namespace tesmors::commands
