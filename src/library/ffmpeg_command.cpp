/*
 * Installs FFmpeg on demand and converts WAV recordings to M4A with it. ensure_ffmpeg, serialised
 * by a static mutex, returns early when FFmpeg is installed. Otherwise it creates the tool
 * directory, downloads the archive, checks its SHA-256 against the build settings, unpacks it and
 * logs the version. convert_wav_to_m4a calls ensure_ffmpeg first, then runs the executable with
 * m4a_arguments and checks that a non-empty output exists. convert_to_m4a puts the output in the
 * WAV file's directory, and check_ffmpeg builds a launcher from the build settings on each call.
 */
#include "library/ffmpeg_command.hpp"

#include <sys/stat.h>
#include <cctype>
#include <mutex>
#include <optional>

#include "common/print.hpp"
#include "common/process.hpp"
#include "library/commands.hpp"
#include "library/text.hpp"

namespace tesmors::library {

namespace fs = std::filesystem;
using appshell::log::Level;

namespace {

// stat follows symlinks. nullopt on failure, so callers just skip the size line.
std::optional<std::uint64_t> stat_size(const fs::path& p) {
    struct stat sb;
    if (::stat(p.c_str(), &sb) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(sb.st_size);
}

// The path without its last component; none for an empty path or a root.
std::optional<fs::path> directory_of(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // "/rec/a.wav/" is trimmed to "/rec/a.wav" and gives "/rec". "/" has no relative part and
    // gives none. "a.wav" gives an empty path, so the output lands in the current directory.
    fs::path p(path);
    if (path.empty() || !p.has_relative_path()) return std::nullopt;
    return p.parent_path();
}

std::string lower(std::string s) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

Status<> ensure_ffmpeg(const FfmpegLauncher& launcher) {
    // One download at a time; a caller that waited here finds FFmpeg installed.
    static std::mutex install_mutex;
    // The lock is held through the download and unpack, so a second caller waits and then takes
    // the installed branch.
    std::lock_guard lock(install_mutex);

    if (launcher.is_installed()) {
        launcher.log(Level::Debug, "FFmpeg is already installed");
        auto version = launcher.version();
        if (!version) return version.error();
        launcher.log(Level::Info, "Using FFmpeg version: " + *version);
        return ok_status();
    }
    launcher.log(Level::Info, "FFmpeg not found. Attempting to download...");

    auto dir = launcher.tool_dir();
    if (!dir) return dir.error();
    std::error_code ec;
    // On an exists error, ec is reset by create_directories, and only its failure is reported.
    if (!fs::exists(*dir, ec)) {
        fs::create_directories(*dir, ec);
        if (ec) return Error(ec.message()).context("Failed to create the FFmpeg tool directory");
    }

    const std::string& url = launcher.settings().archive_url;
    launcher.log(Level::Info, "Downloading FFmpeg from: " + url);
    auto archive = launcher.download(url, *dir);
    if (!archive) return archive.error().context("Failed to download FFmpeg");

    // Nothing from the archive is unpacked or run unless it is the build we expect.
    auto digest = FfmpegLauncher::sha256_file(*archive);
    // Only the expected value is lower-cased before comparing, so an upper-case hex setting still
    // matches a lower-case digest.
    const std::string expected = lower(launcher.settings().archive_sha256);
    if (!digest || *digest != expected) {
        // A failed digest or a mismatch removes the archive before anything is unpacked.
        fs::remove(*archive, ec);
        Error cause = digest ? Error("SHA-256 is " + *digest + ", expected " + expected) : digest.error();
        return cause.context("Failed to download FFmpeg");
    }

    launcher.log(Level::Info, "Extracting FFmpeg...");
    // launcher.unpack handles the archive itself; version() then confirms that the installed
    // executable runs.
    if (auto st = launcher.unpack(*archive, *dir); !st) return st.error().context("Failed to extract FFmpeg");

    auto version = launcher.version();
    if (!version) return version.error();
    launcher.log(Level::Info, "Successfully installed FFmpeg version: " + *version);
    return ok_status();
}

Status<> convert_wav_to_m4a(const FfmpegLauncher& launcher, const fs::path& input, const fs::path& output) {
    // Paths go into log lines and arguments as UTF-8, with invalid bytes handled by lossy_utf8.
    const std::string in = lossy_utf8(input.native());
    const std::string out = lossy_utf8(output.native());
    launcher.log(Level::Info, "Converting WAV to M4A: " + in + " -> " + out);

    if (auto st = ensure_ffmpeg(launcher); !st) return st;

    if (auto size = stat_size(input))
        launcher.log(Level::Info, "Input WAV file size: " + std::to_string(*size) + " bytes");

    const auto args = m4a_arguments(in, out);
    const std::string program = launcher.executable();
    launcher.log(Level::Info, "Using FFmpeg at path: " + program);
    launcher.log(Level::Info, "Running FFmpeg command: " + render_command(program, args));

    auto run = run_process(program, args);
    if (!run) return run.error().context("Failed to execute FFmpeg command");
    // A run that started but failed reports FFmpeg's stderr, both in the log and in the error.
    if (!run->success()) {
        std::string text = lossy_utf8(run->err);
        launcher.log(Level::Error, "FFmpeg conversion failed: " + text);
        return Error("FFmpeg conversion failed: " + text);
    }

    std::error_code ec;
    if (!fs::exists(output, ec)) return Error("Output file was not created");
    // If stat fails after exists succeeded, the size check is skipped and the conversion counts as
    // successful.
    if (auto size = stat_size(output)) {
        launcher.log(Level::Info, "Output M4A file size: " + std::to_string(*size) + " bytes");
        if (*size == 0) return Error("Output file is empty");
    }
    launcher.log(Level::Info, "WAV to M4A conversion completed successfully");
    return ok_status();
}

CommandResult<std::string> convert_to_m4a(const FfmpegLauncher& launcher, const std::string& wav_path,
                                          const std::string& output_filename) {
    print_out("Converting WAV to M4A: " + wav_path + " -> " + output_filename);
    auto dir = directory_of(wav_path);
    // An empty path or a root has no directory, so it is refused before FFmpeg is touched.
    if (!dir) return CommandError("Invalid WAV file path");
    const fs::path output = *dir / output_filename;
    if (auto st = convert_wav_to_m4a(launcher, wav_path, output); !st)
        return CommandError("Failed to convert WAV to M4A: " + st.error().message());
    return lossy_utf8(output.native());
}

}  // namespace tesmors::library

namespace tesmors::commands {

// The AppHandle is not used; a new launcher built from the build settings answers each call.
bool check_ffmpeg(const appshell::AppHandle&) {
    return library::FfmpegLauncher(library::FfmpegSettings::from_build()).is_installed();
}

}  // namespace tesmors::commands
