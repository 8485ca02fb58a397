// Conversion with Debian's FFmpeg on the search path, and with small stand-ins for FFmpeg in the
// tool directory where a failure of FFmpeg itself is needed.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fake_app.hpp"

#include "common/process.hpp"
#include "library/commands.hpp"
#include "library/ffmpeg_command.hpp"
#include "support/ffmpeg_test_util.hpp"

namespace {

namespace fs = std::filesystem;
using appshell::log::Level;
using tesmors::library::FfmpegLauncher;
using tesmors::library::FfmpegSettings;
using namespace tesmors::test;

using testing_support::FakeApp;

// An unreachable download: these tests must never fetch anything.
FfmpegSettings settings_with_tool_dir(const fs::path& tool_dir) {
    FfmpegSettings s;
    s.archive_url = "https://127.0.0.1:1/ffmpeg/getrelease/zip";
    s.archive_sha256 = std::string(64, '0');
    // The launcher looks for FFmpeg in this directory before the search path, as the
    // tool-directory test shows.
    s.tool_dir = tool_dir;
    return s;
}

// Pairs the conversion result with what it printed to stdout, which the tests compare separately
// from the log.
struct Conversion {
    tesmors::CommandResult<std::string> result;
    std::string out;
};

Conversion convert(const FfmpegLauncher& launcher, const std::string& wav, const std::string& name) {
    // Capture starts before the call and is ended by GetCapturedStdout after it.
    testing::internal::CaptureStdout();
    auto r = tesmors::library::convert_to_m4a(launcher, wav, name);
    return {std::move(r), testing::internal::GetCapturedStdout()};
}

// Members initialise in declaration order: tmp before the paths built from it and logs before the
// launcher that takes its sink, so reordering them would use unconstructed objects.
class FfmpegConvert : public testing::Test {
protected:
    TempDir tmp;
    fs::path tools = tmp / "tools";  // empty: FFmpeg comes from the search path
    fs::path data = tmp / "data";
    LogRecorder logs;
    FfmpegLauncher launcher{settings_with_tool_dir(tools), logs.sink()};

    // The directories are created only after the launcher exists, so its construction does not
    // need them.
    void SetUp() override {
        fs::create_directories(tools);
        fs::create_directories(data);
    }
};

TEST_F(FfmpegConvert, CheckFfmpegFindsTheSearchPathCopy) {
    FakeApp app;
    EXPECT_TRUE(tesmors::commands::check_ffmpeg(app));
    EXPECT_TRUE(launcher.is_installed());
    // With an empty tool directory the bare name "ffmpeg" is used, found through PATH.
    EXPECT_EQ(launcher.executable(), "ffmpeg");
    auto version = launcher.version();
    ASSERT_TRUE(version.ok()) << version.error().chain();
    EXPECT_FALSE(version->empty());
    // The version is a single word with no spaces.
    EXPECT_EQ(version->find(' '), std::string::npos);

    // PATH points at a directory that was never created, for the rest of the test, so nothing
    // named ffmpeg can be found and both checks turn false.
    ScopedEnv path("PATH", (tmp / "empty").string());
    EXPECT_FALSE(tesmors::commands::check_ffmpeg(app));
    EXPECT_FALSE(launcher.is_installed());
}

TEST_F(FfmpegConvert, ToolDirectoryCopyComesFirstAndMustExitZero) {
    const struct {
        const char* script;
        bool installed;
    } cases[] = {
        {"#!/bin/sh\necho 'ffmpeg version 9.9-local'\n", true},
        {"#!/bin/sh\nexit 1\n", false},
    };
    // The same launcher object is asked again after each rewrite, so its answers are not cached:
    // the tool-directory path is chosen whenever the file exists, yet it counts as installed only
    // when it exits 0.
    for (const auto& c : cases) {
        write_file(tools / "ffmpeg", c.script, 0755);
        EXPECT_EQ(launcher.executable(), (tools / "ffmpeg").string());
        EXPECT_EQ(launcher.is_installed(), c.installed) << c.script;
    }
    write_file(tools / "ffmpeg", cases[0].script, 0755);
    // The version is the word after "ffmpeg version", here "9.9-local".
    EXPECT_EQ(*launcher.version(), "9.9-local");
}

TEST_F(FfmpegConvert, ConvertsToMonoAac16kHzBesideTheInput) {
    const fs::path wav = data / "merged-recording-2025-01-31T14-05-09-123Z.wav";
    // Stereo 44.1 kHz input lasting one second, so channel count and rate must both change.
    write_wav(wav, 44100, 2, 1.0);
    // The output name already exists; the run passes -y, so the older file is overwritten rather
    // than reported.
    write_file(data / "abc.m4a", "an older file that must be replaced");
    const auto wav_size = fs::file_size(wav);

    auto c = convert(launcher, wav.string(), "abc.m4a");
    ASSERT_TRUE(c.result.ok()) << c.result.error().text;
    const fs::path out = data / "abc.m4a";
    // The output lands beside the input under the given name, and the full path is returned.
    EXPECT_EQ(*c.result, out.string());
    // Stdout shows the name as given, while the first log line below shows the full output path.
    EXPECT_EQ(c.out, "Converting WAV to M4A: " + wav.string() + " -> abc.m4a\n");

    auto info = probe_audio(out);
    EXPECT_EQ(info.codec, "aac");
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.sample_rate, 16000);
    EXPECT_NE(info.format.find("m4a"), std::string::npos) << info.format;

    const std::string args = "\"-i\" \"" + wav.string() +
                             "\" \"-c:a\" \"aac\" \"-b:a\" \"128k\" \"-ar\" \"16000\" \"-ac\" \"1\" \"-y\" \"" +
                             out.string() + "\"";
    const auto version = *launcher.version();
    // Exactly this sequence, with each argument quoted and -y before the output path; the version
    // comes from the same launcher so the line does not depend on the installed build.
    const std::vector<std::pair<Level, std::string>> expected = {
        {Level::Info, "Converting WAV to M4A: " + wav.string() + " -> " + out.string()},
        {Level::Debug, "FFmpeg is already installed"},
        {Level::Info, "Using FFmpeg version: " + version},
        {Level::Info, "Input WAV file size: " + std::to_string(wav_size) + " bytes"},
        {Level::Info, "Using FFmpeg at path: ffmpeg"},
        {Level::Info, "Running FFmpeg command: \"ffmpeg\" " + args},
        {Level::Info, "Output M4A file size: " + std::to_string(fs::file_size(out)) + " bytes"},
        {Level::Info, "WAV to M4A conversion completed successfully"},
    };
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].level, expected[i].first) << i;
        EXPECT_EQ(lines[i].message, expected[i].second);
        // Every line is logged under one target.
        EXPECT_EQ(lines[i].target, "tesmors_appshell::audio");
    }
}

TEST_F(FfmpegConvert, AnyAudioFfmpegReadsIsAccepted) {
    const fs::path flac = data / "upload.flac";
    write_wav(data / "tone.wav", 48000, 1, 0.5);
    // The FLAC input is made by calling /usr/bin/ffmpeg directly, not through the launcher.
    auto made = tesmors::run_process("/usr/bin/ffmpeg",
                                     {"-v", "error", "-i", (data / "tone.wav").string(), "-y", flac.string()});
    ASSERT_TRUE(made.ok() && made->success());
    auto c = convert(launcher, flac.string(), "t1.m4a");
    ASSERT_TRUE(c.result.ok()) << c.result.error().text;
    auto info = probe_audio(data / "t1.m4a");
    EXPECT_EQ(info.codec, "aac");
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.sample_rate, 16000);
}

TEST_F(FfmpegConvert, TheBuildsLauncherConverts) {
    // Settings from the build rather than the fixture's tool directory.
    tesmors::library::FfmpegLauncher built(tesmors::library::FfmpegSettings::from_build());
    write_wav(data / "in.wav", 48000, 1, 0.5);
    testing::internal::CaptureStdout();
    auto r = tesmors::library::convert_to_m4a(built, (data / "in.wav").string(), "w.m4a");
    // The captured text is discarded, but the call is still needed to end the capture.
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(*r, (data / "w.m4a").string());
    EXPECT_EQ(probe_audio(data / "w.m4a").codec, "aac");
}

TEST_F(FfmpegConvert, InputFfmpegCannotReadFailsWithItsOwnErrorText) {
    const fs::path bad = data / "broken.wav";
    write_file(bad, "RIFF this is not really audio at all");
    auto c = convert(launcher, bad.string(), "x.m4a");
    ASSERT_FALSE(c.result.ok());
    const std::string prefix = "Failed to convert WAV to M4A: FFmpeg conversion failed: ";
    // rfind with position 0 can only match at the start, so this checks a prefix.
    ASSERT_EQ(c.result.error().text.rfind(prefix, 0), 0u) << c.result.error().text;
    const std::string stderr_text = c.result.error().text.substr(prefix.size());
    EXPECT_NE(stderr_text.find(bad.string()), std::string::npos) << stderr_text;
    EXPECT_NE(stderr_text.find("Invalid data found when processing input"), std::string::npos) << stderr_text;

    const auto lines = logs.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, Level::Error);
    // The last log line is an error carrying the same stderr text, prefixed only with the inner
    // message.
    EXPECT_EQ(lines.back().message, "FFmpeg conversion failed: " + stderr_text);
}

TEST_F(FfmpegConvert, PathWithoutADirectoryIsRefused) {
    // Paths with no directory part are refused before anything is logged, though the stdout line
    // is still printed first.
    for (const std::string wav : {"", "/", "//"}) {
        auto c = convert(launcher, wav, "abc.m4a");
        ASSERT_FALSE(c.result.ok());
        EXPECT_EQ(c.result.error().text, "Invalid WAV file path");
        EXPECT_EQ(c.out, "Converting WAV to M4A: " + wav + " -> abc.m4a\n");
    }
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(FfmpegConvert, BareFileNameWritesIntoTheCurrentDirectory) {
    write_wav(data / "in.wav", 16000, 1, 0.5);
    const fs::path old_cwd = fs::current_path();
    // The working directory is restored before any ASSERT, so a failing check cannot leave later
    // tests running inside data.
    fs::current_path(data);
    auto c = convert(launcher, "in.wav", "out.m4a");
    fs::current_path(old_cwd);
    ASSERT_TRUE(c.result.ok()) << c.result.error().text;
    // A bare input name gives a bare output name, resolved against the current directory.
    EXPECT_EQ(*c.result, "out.m4a");
    EXPECT_EQ(probe_audio(data / "out.m4a").codec, "aac");
    EXPECT_TRUE(logs.contains("Converting WAV to M4A: in.wav -> out.m4a"));
}

// Stand-ins for FFmpeg in the tool directory give each failure after a working "-version".
TEST_F(FfmpegConvert, FailuresOfTheRunAndItsOutput) {
    // Answers "-version" with a usable version and otherwise falls through to the rest of each
    // case's body, which performs the failing conversion.
    const std::string version_ok = "#!/bin/sh\nif [ \"$1\" = -version ]; then echo 'ffmpeg version 9.9'; exit 0; fi\n";
    // Cases in order: exit 0 with no output file, an output file left empty by truncating the last
    // argument, stderr with an invalid byte read back as U+FFFD, a run killed by SIGKILL whose
    // stderr is empty, a -version with no version line, and a file that stops being executable
    // during its second run.
    const struct {
        std::string body;
        std::string error;
    } cases[] = {
        {version_ok + "exit 0\n", "Output file was not created"},
        {version_ok + "for a; do out=$a; done; : > \"$out\"\n", "Output file is empty"},
        {version_ok + "printf 'bad \\377 byte\\n' >&2; exit 3\n", "FFmpeg conversion failed: bad \xEF\xBF\xBD byte\n"},
        {version_ok + "kill -9 $$\n", "FFmpeg conversion failed: "},
        {"#!/bin/sh\nexit 0\n", "FFmpeg -version reported no version"},
        // The version query is the last "-version" run: afterwards the file cannot be started.
        {"#!/bin/sh\nif [ -e \"$0.seen\" ]; then chmod -x \"$0\"; else : > \"$0.seen\"; fi\n"
         "echo 'ffmpeg version 9.9'\n",
         "Failed to execute FFmpeg command"},
    };
    write_wav(data / "in.wav", 16000, 1, 0.1);
    for (const auto& c : cases) {
        // The marker and output from the previous case are removed so each case starts fresh.
        fs::remove(tools / "ffmpeg.seen");
        fs::remove(data / "out.m4a");
        write_file(tools / "ffmpeg", c.body, 0755);
        auto r = convert(launcher, (data / "in.wav").string(), "out.m4a");
        ASSERT_FALSE(r.result.ok()) << c.body;
        EXPECT_EQ(r.result.error().text, "Failed to convert WAV to M4A: " + c.error) << c.body;
    }
}

TEST_F(FfmpegConvert, ToolDirectoryThatCannotBeCreated) {
    // A plain file as parent means the tool directory can never be created.
    write_file(tmp / "plain-file", "");
    LogRecorder logs2;
    FfmpegLauncher blocked(settings_with_tool_dir(tmp / "plain-file" / "tools"), logs2.sink());
    // An empty PATH makes the launcher try a download, which stops at creating the tool directory
    // before any fetch.
    ScopedEnv path("PATH", (tmp / "empty").string());
    write_wav(data / "in.wav", 16000, 1, 0.1);
    auto c = convert(blocked, (data / "in.wav").string(), "out.m4a");
    ASSERT_FALSE(c.result.ok());
    EXPECT_EQ(c.result.error().text, "Failed to convert WAV to M4A: Failed to create the FFmpeg tool directory");
    EXPECT_TRUE(logs2.contains("FFmpeg not found. Attempting to download..."));
    // No output file is left behind.
    EXPECT_FALSE(fs::exists(data / "out.m4a"));
}

}  // namespace
