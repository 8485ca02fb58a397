#pragma once
// Finding, running, downloading and unpacking FFmpeg.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "platform/appshell/log.hpp"

namespace tesmors::library {

inline constexpr std::string_view kAudioLogTarget = "tesmors_appshell::audio";

struct FfmpegSettings {
    std::string archive_url;     // HTTPS URL of the FFmpeg build (a ZIP archive)
    std::string archive_sha256;  // its digest, hex
    // Trusted CA certificates for the download; the system's store when empty.
    std::optional<std::filesystem::path> ca_file;
    // Where FFmpeg is looked for and unpacked; the running executable's directory when empty.
    std::optional<std::filesystem::path> tool_dir;

    // The values the host was built with.
    static FfmpegSettings from_build();
};

using LogSink = std::function<void(appshell::log::Level, std::string_view target, std::string_view message)>;

class FfmpegLauncher {
public:
    explicit FfmpegLauncher(FfmpegSettings settings, LogSink log = nullptr);

    const FfmpegSettings& settings() const { return settings_; }
    void log(appshell::log::Level level, std::string_view message) const;

    // The tool directory's "ffmpeg" if it exists, else the bare name for the search path.
    std::string executable() const;
    Result<std::filesystem::path> tool_dir() const;
    // `-version` exits with status 0.
    bool is_installed() const;
    // The version text that `-version` reports.
    Result<std::string> version() const;
    // HTTPS GET of `url` into a new file in `dir`; returns its path.
    Result<std::filesystem::path> download(const std::string& url, const std::filesystem::path& dir) const;
    // Lower-case hex SHA-256 of a file.
    static Result<std::string> sha256_file(const std::filesystem::path& file);
    Status<> unpack(const std::filesystem::path& archive, const std::filesystem::path& dir) const;

private:
    FfmpegSettings settings_;
    LogSink log_;
};

// The twelve FFmpeg arguments of a conversion.
std::vector<std::string> m4a_arguments(const std::string& input, const std::string& output);
// The program and its arguments, each in double quotes, separated by spaces.
std::string render_command(const std::string& program, const std::vector<std::string>& args);

}  // namespace tesmors::library
