#pragma once
// Helpers of the FFmpeg and file-bytes tests.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "library/ffmpeg_command.hpp"

namespace tesmors::test {

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

struct LogLine {
    appshell::log::Level level;
    std::string target;
    std::string message;
};

// Collects the launcher's log lines.
class LogRecorder {
public:
    library::LogSink sink();
    std::vector<LogLine> lines() const;
    std::vector<std::string> messages() const;
    bool contains(const std::string& message) const;

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

void write_file(const std::filesystem::path& p, const std::string& data, unsigned mode = 0644);
std::string read_file(const std::filesystem::path& p);
// A 16-bit PCM WAV of a sine tone.
void write_wav(const std::filesystem::path& p, unsigned rate, unsigned channels, double seconds);

struct AudioInfo {
    std::string codec;
    int channels = 0;
    int sample_rate = 0;
    std::string format;
};
// What ffprobe (from /usr/bin) sees in the first audio stream.
AudioInfo probe_audio(const std::filesystem::path& p);

// A shell script "ffmpeg" that hands everything to Debian's /usr/bin/ffmpeg, padded with
// comment lines so that its compressed form spans several read buffers.
std::string ffmpeg_wrapper_script();

}  // namespace tesmors::test
