// Downloading and unpacking FFmpeg from a local HTTPS server, with no FFmpeg on the search path.
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "library/ffmpeg_command.hpp"
#include "support/ffmpeg_https_server.hpp"
#include "support/ffmpeg_test_util.hpp"
#include "support/ffmpeg_zip.hpp"

namespace {

namespace fs = std::filesystem;
using appshell::log::Level;
using tesmors::library::FfmpegLauncher;
using tesmors::library::FfmpegSettings;
using namespace tesmors::test;

// Path the archive is served under. The launcher reaches it through server.url, and
// server.requests counts the fetches of it, which is how the tests check that a download happened
// exactly once.
constexpr const char* kArchivePath = "/ffmpeg/getrelease/zip";

// Produces the digest the launcher will expect. It writes the bytes to a scratch file, hashes them
// with the launcher's own sha256_file and removes the scratch file, so the settings carry a digest
// that matches the served archive byte for byte.
std::string sha256_of(const std::string& bytes, const fs::path& scratch) {
    write_file(scratch, bytes);
    auto d = FfmpegLauncher::sha256_file(scratch);
    fs::remove(scratch);
    return *d;
}

// A build laid out like a release: the program in a folder, beside other files.
std::vector<ZipEntry> release_entries(ZipMethod ffmpeg_method, bool lzma_end_marker = true) {
    // Built apart from the other entries so each case can choose the program's compression method
    // and LZMA end marker while the rest of the release stays the same.
    ZipEntry ffmpeg{"ffmpeg-build/bin/ffmpeg", ffmpeg_wrapper_script(), ffmpeg_method};
    ffmpeg.lzma_end_marker = lzma_end_marker;
    // The other entries use every other method. Two decoys are named like tools: bin/ffprobe, and
    // doc/examples/ffmpeg, which exits 7. The tests then require that only the bin/ffmpeg script
    // ends up in the tool directory.
    return {
        {"ffmpeg-build/", "", ZipMethod::Stored, 040755},
        {"ffmpeg-build/README.txt", std::string(5000, 'r'), ZipMethod::Xz, 0100644},
        {"ffmpeg-build/LICENSE", std::string(3000, 'l'), ZipMethod::Bzip2, 0100644},
        ffmpeg,
        {"ffmpeg-build/bin/ffprobe", "#!/bin/sh\nexit 1\n", ZipMethod::Lzma},
        {"ffmpeg-build/doc/examples/ffmpeg", "#!/bin/sh\nexit 7\n", ZipMethod::Deflate},
        {"ffmpeg-build/doc/notes", std::string(2000, 'n'), ZipMethod::Zstd, 0100644},
    };
}

// Each test gets a fresh temporary tree holding an HTTPS server, a data directory with one WAV
// file, a log recorder and a PATH that leads nowhere, so no FFmpeg on the system can be found and
// used.
class FfmpegProvision : public testing::Test {
protected:
    // Declared first because the members below build their paths from it, and members are
    // initialised in declaration order.
    TempDir tmp;
    TestHttpsServer server{tmp / "server"};
    fs::path tools = tmp / "app" / "bin";  // made on first use
    fs::path data = tmp / "data";
    // PATH names a directory under tmp that nothing creates, so a search of PATH finds no program
    // and the launcher has to download one.
    ScopedEnv path{"PATH", (tmp / "empty-path").string()};
    LogRecorder logs;

    void SetUp() override {
        fs::create_directories(data);
        // The one input every conversion reads; its output lands beside it in data.
        write_wav(data / "merged.wav", 48000, 1, 0.5);
    }

    // Serves the given archive at kArchivePath and returns a launcher set up to fetch it. When no
    // digest is passed, the archive's real digest is used, so only a caller that passes its own
    // digest can make verification fail.
    FfmpegLauncher launcher_for(const std::string& archive, std::optional<std::string> digest = std::nullopt) {
        server.serve(kArchivePath, archive);
        FfmpegSettings s;
        s.archive_url = server.url(kArchivePath);
        s.archive_sha256 = digest ? *digest : sha256_of(archive, tmp / "digest-scratch");
        // The server's CA file lets the launcher verify the local certificate; the
        // DownloadFailures case that clears it expects the download to fail.
        s.ca_file = server.ca_file();
        s.tool_dir = tools;
        return FfmpegLauncher(s, logs.sink());
    }

    // Captures stdout around the conversion and throws it away, so only the result and the
    // recorded log lines are checked. The result holds the output path or the error.
    tesmors::CommandResult<std::string> convert(const FfmpegLauncher& l, const std::string& out = "abc.m4a") {
        testing::internal::CaptureStdout();
        auto r = tesmors::library::convert_to_m4a(l, (data / "merged.wav").string(), out);
        testing::internal::GetCapturedStdout();
        return r;
    }

    // The tool directory holds nothing but what a successful unpacking leaves.
    std::vector<std::string> tool_dir_listing() const {
        std::vector<std::string> names;
        std::error_code ec;
        // The error_code overload turns a missing tool directory into an empty listing instead of
        // an exception; the failure tests rely on this to see that nothing was installed.
        for (const auto& e : fs::directory_iterator(tools, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The first conversion has to download, install only the program and log its steps in order. A
// second launcher with the same settings must then use the installed copy without asking the
// server again.
TEST_F(FfmpegProvision, DownloadsOnFirstUseThenUsesTheToolDirectoryCopy) {
    auto launcher = launcher_for(build_zip(release_entries(ZipMethod::Zstd)));
    EXPECT_FALSE(launcher.is_installed());

    auto r = convert(launcher);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(*r, (data / "abc.m4a").string());
    EXPECT_EQ(probe_audio(data / "abc.m4a").codec, "aac");
    EXPECT_EQ(server.requests(kArchivePath), 1);
    EXPECT_EQ(tool_dir_listing(), std::vector<std::string>{"ffmpeg"});
    EXPECT_EQ(read_file(tools / "ffmpeg"), ffmpeg_wrapper_script());
    // The owner-execute bit must survive unpacking, because the installed copy is run directly.
    EXPECT_EQ(fs::status(tools / "ffmpeg").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

    const std::string version = *launcher.version();
    const std::string exe = (tools / "ffmpeg").string();
    auto messages = logs.messages();
    const std::vector<std::string> first_steps = {
        "Converting WAV to M4A: " + (data / "merged.wav").string() + " -> " + (data / "abc.m4a").string(),
        "FFmpeg not found. Attempting to download...",
        "Downloading FFmpeg from: " + server.url(kArchivePath),
        "Extracting FFmpeg...",
        "Successfully installed FFmpeg version: " + version,
    };
    ASSERT_GE(messages.size(), first_steps.size());
    // Only the first five messages are pinned in order; the lines after them are checked only for
    // presence.
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 5), first_steps);
    EXPECT_TRUE(logs.contains("Using FFmpeg at path: " + exe));
    // Every argument is quoted. The command asks for AAC at 128k, 16000 Hz, one channel, and -y so
    // an existing output is overwritten.
    EXPECT_TRUE(logs.contains("Running FFmpeg command: \"" + exe + "\" \"-i\" \"" + (data / "merged.wav").string() +
                              "\" \"-c:a\" \"aac\" \"-b:a\" \"128k\" \"-ar\" \"16000\" \"-ac\" \"1\" \"-y\" \"" +
                              (data / "abc.m4a").string() + "\""));

    LogRecorder second_logs;
    // A new launcher with the same settings and an empty recorder stands for a later start of the
    // program with the tool directory already filled.
    FfmpegLauncher again(launcher.settings(), second_logs.sink());
    auto r2 = convert(again, "def.m4a");
    ASSERT_TRUE(r2.ok()) << r2.error().text;
    // Still one request, so the second conversion used the copy in the tool directory.
    EXPECT_EQ(server.requests(kArchivePath), 1);
    auto second = second_logs.lines();
    ASSERT_GE(second.size(), 3u);
    // Index 1 must be the debug line reporting the installed copy, and the version line must
    // follow it directly.
    EXPECT_EQ(second[1].level, Level::Debug);
    EXPECT_EQ(second[1].message, "FFmpeg is already installed");
    EXPECT_EQ(second[2].message, "Using FFmpeg version: " + version);
    EXPECT_TRUE(second_logs.contains("Using FFmpeg at path: " + exe));
}

// Every method the archive may use, plus LZMA without an end marker, must yield the same installed
// file. The tool directory is removed before each case so every case installs from nothing.
TEST_F(FfmpegProvision, UnpacksTheProgramWhateverItsCompressionMethod) {
    const struct {
        ZipMethod method;
        bool lzma_end_marker;
    } cases[] = {
        {ZipMethod::Stored, true}, {ZipMethod::Deflate, true}, {ZipMethod::Bzip2, true}, {ZipMethod::Lzma, true},
        {ZipMethod::Lzma, false},  {ZipMethod::Xz, true},      {ZipMethod::Zstd, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(method_name(c.method)) + (c.lzma_end_marker ? "" : " without end marker"));
        fs::remove_all(tools);
        auto launcher = launcher_for(build_zip(release_entries(c.method, c.lzma_end_marker)));
        // Calls ensure_ffmpeg on its own, without converting anything, so the check covers
        // installation only.
        auto st = tesmors::library::ensure_ffmpeg(launcher);
        ASSERT_TRUE(st.ok()) << st.error().chain();
        EXPECT_EQ(read_file(tools / "ffmpeg"), ffmpeg_wrapper_script());
        EXPECT_TRUE(launcher.is_installed());
        EXPECT_EQ(tool_dir_listing(), std::vector<std::string>{"ffmpeg"});
    }
}

TEST_F(FfmpegProvision, WrongDigestUnpacksAndRunsNothing) {
    // Sixty-four 'a' characters cannot be the archive's digest. The archive is fetched once, but
    // nothing is unpacked, installed or converted.
    auto launcher = launcher_for(build_zip(release_entries(ZipMethod::Deflate)), std::string(64, 'a'));
    auto r = convert(launcher);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "Failed to convert WAV to M4A: Failed to download FFmpeg");
    EXPECT_EQ(server.requests(kArchivePath), 1);
    EXPECT_TRUE(tool_dir_listing().empty());
    EXPECT_FALSE(fs::exists(data / "abc.m4a"));
    EXPECT_FALSE(logs.contains("Extracting FFmpeg..."));
}

// Each case starts from working settings and changes one thing. Every download failure must give
// the same error text and leave the tool directory empty.
TEST_F(FfmpegProvision, DownloadFailures) {
    const std::string archive = build_zip(release_entries(ZipMethod::Stored));
    struct Case {
        const char* what;
        std::function<void(FfmpegSettings&)> change;
    };
    const Case cases[] = {
        {"not found", [&](FfmpegSettings& s) { s.archive_url = server.url("/ffmpeg/getrelease/missing"); }},
        {"server error",
         [&](FfmpegSettings& s) {
             // The server answers with status 500 and a body, so a reply arrives but must not be
             // taken as the archive.
             server.serve("/broken", "oops", 500);
             s.archive_url = server.url("/broken");
         }},
        {"untrusted certificate", [](FfmpegSettings& s) { s.ca_file.reset(); }},
        {"plain http", [](FfmpegSettings& s) { s.archive_url.replace(0, 5, "http"); }},
        {"nobody listening", [](FfmpegSettings& s) { s.archive_url = "https://127.0.0.1:1/ffmpeg/getrelease/zip"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // launcher_for serves the good archive again and supplies complete settings with the
        // correct digest, so each case differs only in what change alters.
        FfmpegSettings s = launcher_for(archive).settings();
        c.change(s);
        FfmpegLauncher launcher(s, logs.sink());
        auto r = convert(launcher);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text, "Failed to convert WAV to M4A: Failed to download FFmpeg");
        EXPECT_TRUE(tool_dir_listing().empty());
    }
}

// Every archive here downloads and passes its digest check, because launcher_for hashes whatever
// it serves. Each must still fail at extraction.
TEST_F(FfmpegProvision, BrokenArchivesAreNotInstalled) {
    const std::string good = build_zip(release_entries(ZipMethod::Deflate));
    auto corrupt = [](ZipMethod m) {
        auto entries = release_entries(m);
        // Index 3 is the program entry in release_entries' order: the directory, README, LICENSE,
        // then ffmpeg.
        entries[3].corrupt_data = true;
        return build_zip(entries);
    };
    auto with_entry = [](ZipEntry extra) {
        auto entries = release_entries(ZipMethod::Stored);
        // Puts the extra entry right after the directory entry, ahead of the program entry, while
        // the test still expects nothing to be installed at all.
        entries.insert(entries.begin() + 1, std::move(extra));
        return build_zip(entries);
    };
    // Mode 0120777 marks an entry as a symbolic link, here to /bin/sh, so it must not be installed
    // as the program.
    const struct {
        const char* what;
        std::string archive;
    } cases[] = {
        {"not a zip", std::string(4096, 'x')},
        {"empty body", ""},
        {"truncated", good.substr(0, good.size() / 2)},
        {"damaged zstd data", corrupt(ZipMethod::Zstd)},
        {"damaged xz data", corrupt(ZipMethod::Xz)},
        {"damaged lzma data", corrupt(ZipMethod::Lzma)},
        {"damaged deflate data", corrupt(ZipMethod::Deflate)},
        {"damaged stored data", corrupt(ZipMethod::Stored)},
        {"no ffmpeg", build_zip({{"ffmpeg-build/ffprobe", "#!/bin/sh\n", ZipMethod::Stored}})},
        {"parent reference", with_entry({"../evil", "#!/bin/sh\n", ZipMethod::Stored})},
        {"nested parent reference", with_entry({"ffmpeg-build/../../evil", "x", ZipMethod::Deflate})},
        {"absolute name", with_entry({(tmp / "evil").string(), "x", ZipMethod::Stored})},
        {"ffmpeg is a symbolic link", build_zip({{"ffmpeg", "/bin/sh", ZipMethod::Stored, 0120777}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(tools);
        auto launcher = launcher_for(c.archive);
        auto r = convert(launcher);
        ASSERT_FALSE(r.ok());
        // The failure must come at extraction, after a successful download, which is why
        // "Extracting FFmpeg..." must appear in the log.
        EXPECT_EQ(r.error().text, "Failed to convert WAV to M4A: Failed to extract FFmpeg");
        EXPECT_TRUE(logs.contains("Extracting FFmpeg..."));
        EXPECT_TRUE(tool_dir_listing().empty()) << testing::PrintToString(tool_dir_listing());
        // Resolved against the tool directory tmp/app/bin, both "../evil" and
        // "ffmpeg-build/../../evil" would land at tmp/app/evil, and the absolute name at tmp/evil.
        // Neither file may exist.
        EXPECT_FALSE(fs::exists(tmp / "evil"));
        EXPECT_FALSE(fs::exists(tmp / "app" / "evil"));
        EXPECT_FALSE(fs::exists(data / "abc.m4a"));
    }
}

// Four threads call ensure_ffmpeg on one launcher at the same moment. All must succeed, with one
// request to the server and one installed file.
TEST_F(FfmpegProvision, ConcurrentCallersDownloadOnce) {
    auto launcher = launcher_for(build_zip(release_entries(ZipMethod::Xz)));
    // Filled with ok statuses up front so each thread can assign into its own element. The vector
    // is never resized afterwards, so the references the lambdas hold stay valid.
    std::vector<tesmors::Status<>> results(4, tesmors::ok_status());
    std::vector<std::thread> threads;
    for (auto& r : results) threads.emplace_back([&] { r = tesmors::library::ensure_ffmpeg(launcher); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_TRUE(r.ok()) << r.error().chain();
    EXPECT_EQ(server.requests(kArchivePath), 1);
    EXPECT_EQ(tool_dir_listing(), std::vector<std::string>{"ffmpeg"});
}

}  // namespace
