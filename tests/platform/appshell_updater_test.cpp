// The updater against a loopback HTTPS server, with packages signed by the minisign tool and
// installed over a copy of an executable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <random>
#include <thread>

#include "common/process.hpp"
#include "platform/appshell/plugins/updater/minisign.hpp"
#include "platform/appshell/plugins/updater/updater.hpp"
#include "support/fake_app.hpp"
#include "support/ffmpeg_https_server.hpp"

namespace fs = std::filesystem;
using appshell::json;
using appshell::plugins::UpdaterOptions;
using appshell::plugins::UpdaterPlugin;

namespace {

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
void write(const fs::path& p, const std::string& s) {
    std::ofstream f(p, std::ios::binary);
    f << s;
}
// The encoded length counts a trailing NUL that the sodium encoder writes; the resize drops it
// from the string.
std::string base64(const std::string& s) {
    std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}
// Runs the minisign tool and fails the test if it can't start or exits non-zero; an ASSERT here
// only returns from this helper, so the caller carries on after a recorded failure.
void run(const std::vector<std::string>& args) {
    auto r = tesmors::run_process("minisign", args);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->exited && r->exit_code == 0) << r->err << r->out;
}

// Keys, the HTTPS server and the signed package are built once for the suite; each test, and each
// explicit SetUp call in a case loop, gets a fresh install directory holding a fake old executable
// and a fresh FakeApp.
class Updater : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The directory carries the process id so concurrent runs don't share files, and is
        // cleared first in case a crashed run left it.
        dir_ = fs::temp_directory_path() / ("tesmors-updater-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        server_ = new tesmors::test::TestHttpsServer(dir_ / "tls");
        run({"-G", "-W", "-f", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
        // "key" is the trusted pair whose public key goes into the options; "other" signs packages
        // that must be refused as made with another key.
        run({"-G", "-W", "-f", "-p", (dir_ / "other.pub").string(), "-s", (dir_ / "other.sec").string()});
        // A package big enough to arrive in several pieces.
        std::mt19937 rng(7);
        // The package is a runnable script whose last line starts a shell comment, so the random
        // letters appended after it are inert; the fixed seed makes the bytes the same on every
        // run.
        package_ = "#!/bin/sh\necho new version\nexit 0\n#";
        while (package_.size() < 300000) package_.push_back(static_cast<char>('a' + rng() % 26));
        write(dir_ / "pkg", package_);
        // Signed in the tool's default (prehashed) form with the trusted comment the release step
        // uses.
        run({"-S", "-s", (dir_ / "key.sec").string(), "-m", (dir_ / "pkg").string(), "-x",
             (dir_ / "pkg.prehashed").string(), "-t", "release 0.2.0"});
        // The release step signs with the version in the trusted comment.
        sign("key", "pkg.legacy", {"-l", "-t", "release 0.2.0"});
        sign("other", "pkg.other", {"-t", "release 0.2.0"});
        // Signed for an older release than the manifests announce, to test the version match.
        sign("key", "pkg.old", {"-t", "release 0.1.9"});
        // No -t, so the trusted comment names no release version.
        sign("key", "pkg.plain", {});
        sign("key", "pkg.v030", {"-t", "release 0.3.0"});
        // The public key is passed as base64 of the whole .pub file, one of the forms
        // parse_public_key accepts.
        pubkey_ = base64(read(dir_ / "key.pub"));
        std::string flipped = package_;
        // Flipping one bit of the middle byte keeps the length, so only the signature check can
        // notice the change.
        flipped[flipped.size() / 2] ^= 0x01;
        server_->serve("/pkg", package_);
        server_->serve("/flipped", flipped);
        server_->serve("/missing", "not here", 404);
    }
    static void sign(const std::string& key, const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> args = {
            "-S", "-s", (dir_ / (key + ".sec")).string(), "-m", (dir_ / "pkg").string(), "-x", (dir_ / out).string()};
        args.insert(args.end(), extra.begin(), extra.end());
        run(args);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        fs::remove_all(dir_);
    }

    // Bumping count_ gives every call a new install directory, so a case never sees a file left by
    // an earlier one.
    void SetUp() override {
        install_dir_ = dir_ / ("install-" + std::to_string(++count_));
        fs::create_directories(install_dir_);
        write(install_dir_ / "tesmors", "old binary\n");
        fs::permissions(install_dir_ / "tesmors", fs::perms(0755));
        app_ = std::make_shared<testing_support::FakeApp>();
    }

    // current_version 0.1.10 is what every manifest is compared with; ca_file lets the updater
    // trust the test server's certificate, and executable is the file an install replaces.
    UpdaterOptions options(const std::string& manifest_path) const {
        UpdaterOptions o;
        o.endpoints = {server_->url(manifest_path)};
        o.pubkey = pubkey_;
        o.current_version = "0.1.10";
        o.ca_file = server_->ca_file();
        o.executable = install_dir_ / "tesmors";
        o.target = "linux-x86_64";
        return o;
    }

    // The signature field holds base64 of the whole .minisig file, under the one platform key that
    // matches the options' target.
    static json manifest(const std::string& version, const std::string& url, const std::string& sig_file) {
        return {{"version", version},
                {"notes", "Fixes"},
                {"pub_date", "2026-01-02T03:04:05Z"},
                {"platforms", {{"linux-x86_64", {{"signature", base64(read(dir_ / sig_file))}, {"url", url}}}}}};
    }

    // Like the plugins helper but marked local and with a longer wait; handle must accept every
    // updater command used here.
    std::pair<bool, std::string> call(UpdaterPlugin& p, const std::string& cmd, json args = json::object()) {
        testing_support::Answer answer;
        appshell::Invoke inv;
        inv.message.command = "plugin:updater|" + cmd;
        inv.message.payload = std::move(args);
        inv.message.window_label = "main";
        inv.message.local = true;
        inv.resolver = answer.resolver();
        inv.app = app_;
        EXPECT_TRUE(p.handle(cmd, inv));
        auto v = answer.wait(30000);
        EXPECT_TRUE(v.has_value());
        return v.value_or(std::pair<bool, std::string>{false, "no answer"});
    }

    // Checks against a manifest and runs the download and installation of what it found.
    std::pair<bool, std::string> update_with(const json& m) {
        // The manifest path carries count_, so two cases never read each other's manifest.
        const std::string path = "/m" + std::to_string(count_) + ".json";
        UpdaterPlugin p(options(path));
        return update_with(p, path, m);
    }
    // check answers null when nothing is newer; that parses to a non-object, so the download step
    // is skipped and "no update" returned.
    std::pair<bool, std::string> update_with(UpdaterPlugin& p, const std::string& path, const json& m) {
        server_->serve(path, m.dump());
        auto found = call(p, "check");
        EXPECT_TRUE(found.first) << found.second;
        const json d = json::parse(found.second);
        EXPECT_TRUE(d.is_object()) << found.second;
        if (!d.is_object()) return {false, "no update"};
        return call(p, "download_and_install", {{"rid", d["rid"]}, {"onEvent", "updater://download/t1"}});
    }

    // Checks both the content and the directory listing, so a temporary package left beside the
    // executable also fails the test.
    void expect_unchanged() const {
        EXPECT_EQ(read(install_dir_ / "tesmors"), "old binary\n");
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(install_dir_)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"tesmors"}) << "a partial download was left behind";
    }

    static inline fs::path dir_;
    static inline tesmors::test::TestHttpsServer* server_ = nullptr;
    static inline std::string package_, pubkey_;
    static inline int count_ = 0;
    fs::path install_dir_;
    std::shared_ptr<testing_support::FakeApp> app_;
};

TEST_F(Updater, CheckComparesSemanticVersions) {
    const struct {
        const char* version;
        bool newer;
    } cases[] = {{"0.2.0", true},         {"0.1.11", true},       {"v1.0.0", true},
                 {"0.1.11-beta.1", true}, {"0.1.10", false},      {"0.1.9", false},
                 {"0.0.99", false},       {"0.1.10-rc.1", false}, {"0.1.10+build.7", false}};
    for (const auto& c : cases) {
        const std::string path = std::string("/v-") + c.version + ".json";
        server_->serve(path, manifest(c.version, server_->url("/pkg"), "pkg.prehashed").dump());
        UpdaterPlugin p(options(path));
        auto r = call(p, "check");
        ASSERT_TRUE(r.first) << c.version << ": " << r.second;
        if (!c.newer) {
            EXPECT_EQ(r.second, "null") << c.version;
            continue;
        }
        const json d = json::parse(r.second);
        EXPECT_EQ(d["available"], true);
        EXPECT_EQ(d["currentVersion"], "0.1.10");
        // A leading "v" is dropped from the reported version, while rawJson keeps the manifest as
        // it was.
        EXPECT_EQ(d["version"], std::string(c.version).substr(c.version[0] == 'v' ? 1 : 0)) << c.version;
        EXPECT_EQ(d["date"], "2026-01-02T03:04:05Z");
        EXPECT_EQ(d["body"], "Fixes");
        EXPECT_EQ(d["rawJson"]["version"], c.version);
        // rid is the handle download_and_install takes to name this found update.
        EXPECT_TRUE(d["rid"].is_number_unsigned());
    }
}

TEST_F(Updater, BadManifestsAndEndpointsAreErrors) {
    server_->serve("/broken.json", "{not json");
    server_->serve("/noplatform.json", json{{"version", "9.0.0"}, {"platforms", json::object()}}.dump());
    server_->serve("/badversion.json", json{{"version", "nine"}}.dump());
    // Unparsable JSON, no entry for the target, an unparsable version and an HTTP 404 each make
    // check fail.
    for (const std::string path : {"/broken.json", "/noplatform.json", "/badversion.json", "/missing"}) {
        UpdaterPlugin p(options(path));
        auto r = call(p, "check");
        EXPECT_FALSE(r.first) << path << " " << r.second;
    }
    auto plain = options("/x");
    // A plain http endpoint is refused with an error that names https.
    plain.endpoints = {"http://127.0.0.1:1/latest.json"};
    UpdaterPlugin p(plain);
    auto r = call(p, "check");
    EXPECT_FALSE(r.first);
    EXPECT_NE(r.second.find("https"), std::string::npos) << r.second;
}

TEST_F(Updater, GoodPrehashedSignatureInstallsWithProgressEvents) {
    auto r = update_with(manifest("0.2.0", server_->url("/pkg"), "pkg.prehashed"));
    ASSERT_TRUE(r.first) << r.second;
    EXPECT_EQ(read(install_dir_ / "tesmors"), package_);
    struct stat st {};
    ASSERT_EQ(::stat((install_dir_ / "tesmors").c_str(), &st), 0);
    // The installed file keeps the old executable's 0755 mode.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    std::size_t names = 0;
    // Exactly one entry remains, so no temporary package is left.
    for (const auto& e : fs::directory_iterator(install_dir_)) names += e.exists() ? 1 : 0;
    EXPECT_EQ(names, 1u);

    const auto events = app_->events();
    // At least Started, one Progress and Finished, each sent on the channel the caller named.
    ASSERT_GE(events.size(), 3u);
    for (const auto& [name, _] : events) EXPECT_EQ(name, "updater://download/t1");
    EXPECT_EQ(json::parse(events.front().second),
              (json{{"event", "Started"}, {"data", {{"contentLength", package_.size()}}}}));
    EXPECT_EQ(json::parse(events.back().second), (json{{"event", "Finished"}}));
    std::size_t total = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        const json e = json::parse(events[i].second);
        EXPECT_EQ(e["event"], "Progress");
        total += e["data"]["chunkLength"].get<std::size_t>();
    }
    // The Progress chunk lengths add up to the package size, here 300000 bytes.
    EXPECT_EQ(total, package_.size());
    EXPECT_GT(events.size(), 3u) << "the package came in one piece";
}

TEST_F(Updater, GoodLegacySignatureInstalls) {
    auto r = update_with(manifest("0.2.0", server_->url("/pkg"), "pkg.legacy"));
    ASSERT_TRUE(r.first) << r.second;
    EXPECT_EQ(read(install_dir_ / "tesmors"), package_);
}

// Bad content, a wrong key and a failed download must each fail with their own message and leave
// the old executable alone.
TEST_F(Updater, RefusalsChangeNothing) {
    const struct {
        const char* what;
        const char* path;
        const char* sig;
        const char* error;
    } cases[] = {{"one flipped byte", "/flipped", "pkg.prehashed", "does not match the file"},
                 {"one flipped byte, legacy signature", "/flipped", "pkg.legacy", "does not match the file"},
                 {"signed with another key", "/pkg", "pkg.other", "another key"},
                 {"failed download", "/missing", "pkg.prehashed", "Failed to download the update"}};
    for (const auto& c : cases) {
        // A fresh install directory and FakeApp for each case.
        SetUp();
        auto r = update_with(manifest("0.2.0", server_->url(c.path), c.sig));
        EXPECT_FALSE(r.first) << c.what;
        EXPECT_NE(r.second.find(c.error), std::string::npos) << c.what << ": " << r.second;
        expect_unchanged();
    }
}

// The version in the signature's trusted comment must equal the manifest's version, so a correctly
// signed old build can't be offered as a new one.
TEST_F(Updater, TheSignedVersionMustBeTheAnnouncedOne) {
    server_->serve("/pkg-sv", package_);
    const struct {
        const char* what;
        const char* announced;
        const char* sig;
        const char* error;
    } cases[] = {
        {"an older build offered as newer", "0.2.0", "pkg.old",
         "signed version 0.1.9 is not the announced version 0.2.0"},
        {"a build signed for another release", "0.3.0", "pkg.prehashed",
         "signed version 0.2.0 is not the announced version 0.3.0"},
        {"no version in the trusted comment", "0.2.0", "pkg.plain", "names no release version"},
        {"signed with another key", "0.2.0", "pkg.other", "another key"},
    };
    for (const auto& c : cases) {
        SetUp();
        auto r = update_with(manifest(c.announced, server_->url("/pkg-sv"), c.sig));
        EXPECT_FALSE(r.first) << c.what;
        EXPECT_NE(r.second.find(c.error), std::string::npos) << c.what << ": " << r.second;
        expect_unchanged();
    }
    // No request reached the package URL, so each refusal came before any download.
    EXPECT_EQ(server_->requests("/pkg-sv"), 0) << "refused only after downloading";
    // The same build under the version it was signed for installs.
    auto r = update_with(manifest("0.3.0", server_->url("/pkg-sv"), "pkg.v030"));
    EXPECT_TRUE(r.first) << r.second;
    EXPECT_EQ(read(install_dir_ / "tesmors"), package_);
}

TEST(UpdaterVersions, SignedReleaseVersion) {
    using appshell::plugins::signed_release_version;
    // Only the exact form "release <version>" is accepted: case and spacing matter, the version
    // needs three parts, trailing text is refused, and a leading "v" is dropped.
    EXPECT_EQ(signed_release_version("release 0.2.0"), "0.2.0");
    EXPECT_EQ(signed_release_version("release v1.0.0-rc.1"), "1.0.0-rc.1");
    for (const char* bad : {"", "release ", "release 0.2", "Release 0.2.0", "timestamp:1\tfile:pkg",
                            "release 0.2.0 extra", " release 0.2.0"})
        EXPECT_EQ(signed_release_version(bad), std::nullopt) << bad;
}

// Each stream serves 64 KiB blocks against a 1 MiB ceiling (1 << 20): one never ends, one
// announces 2 MiB (2 << 20) up front, one announces 1000 bytes but sends more, and the trickle
// sends 2 bytes per 100 ms, about 20 bytes a second, below the 1000 bytes a second allowed for 2
// seconds.
TEST_F(Updater, DownloadsAreBoundedAndLeaveNothingBehind) {
    const std::string block(64 * 1024, 'x');
    server_->serve_stream("/endless", {[&](std::size_t) { return block; }});
    server_->serve_stream("/too-long", {[&](std::size_t) { return block; }, {}, std::uint64_t(2) << 20});
    server_->serve_stream("/more-than-announced", {[&](std::size_t) { return block; }, {}, 1000});
    server_->serve_stream("/trickle", {[](std::size_t) { return std::string("xx"); }, std::chrono::milliseconds(100)});
    const struct {
        const char* what;
        const char* path;
        const char* error;
    } cases[] = {
        {"an endless body", "/endless", "larger than an update may be"},
        {"an announced length above the ceiling", "/too-long", "larger than an update may be"},
        {"a body longer than announced", "/more-than-announced", "does not match the file"},
        {"a trickle", "/trickle", "too slowly"},
    };
    for (const auto& c : cases) {
        SetUp();
        auto o = options("/bounded.json");
        o.max_package_bytes = 1 << 20;
        o.slow_bytes_per_second = 1000;
        o.slow_time = std::chrono::seconds(2);
        UpdaterPlugin p(o);
        const auto start = std::chrono::steady_clock::now();
        auto r = update_with(p, "/bounded.json", manifest("0.2.0", server_->url(c.path), "pkg.prehashed"));
        EXPECT_FALSE(r.first) << c.what;
        EXPECT_NE(r.second.find(c.error), std::string::npos) << c.what << ": " << r.second;
        // Every bound must cut the download well within 20 seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.what;
        expect_unchanged();
        // The install lock is free again: the real package installs with the same plug-in.
        auto good = update_with(p, "/bounded.json", manifest("0.2.0", server_->url("/pkg"), "pkg.prehashed"));
        EXPECT_TRUE(good.first) << c.what << ": " << good.second;
    }
}

// Waits until a package is being written beside the executable; its path, or empty.
fs::path wait_for_package(const fs::path& dir) {
    // Polls every 10 ms, about 10 seconds in all, for a file named ".tesmors.update-..." in the
    // install directory; an empty path means none appeared.
    for (int i = 0; i < 1000; ++i) {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind(".tesmors.update-", 0) == 0) return e.path();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

TEST_F(Updater, OneDownloadAtATimeAndAbandoningRemovesThePackage) {
    // 100 bytes every 50 ms, about 2000 bytes a second; with slow_bytes_per_second set to 1 the
    // slowness limit never ends this download, so it stays in progress.
    server_->serve_stream("/slow", {[](std::size_t) { return std::string(100, 'x'); }, std::chrono::milliseconds(50)});
    server_->serve("/slow.json", manifest("0.2.0", server_->url("/slow"), "pkg.prehashed").dump());
    auto o = options("/slow.json");
    o.slow_bytes_per_second = 1;
    UpdaterPlugin p(o);
    const json d = json::parse(call(p, "check").second);
    std::pair<bool, std::string> first;
    std::thread running([&] {
        first = call(p, "download_and_install", {{"rid", d["rid"]}, {"onEvent", "updater://download/a"}});
    });
    // Waiting for the package file ensures the first download has truly started before the second
    // is asked.
    const fs::path package = wait_for_package(install_dir_);
    ASSERT_FALSE(package.empty());
    auto second = call(p, "download_and_install", {{"rid", d["rid"]}, {"onEvent", "updater://download/b"}});
    EXPECT_FALSE(second.first);
    EXPECT_NE(second.second.find("already being downloaded"), std::string::npos) << second.second;

    // What the app does at exit.
    appshell::plugins::abandon_downloads();
    EXPECT_FALSE(fs::exists(package));
    running.join();
    EXPECT_FALSE(first.first);
    EXPECT_NE(first.second.find("abandoned"), std::string::npos) << first.second;
    expect_unchanged();
}

TEST_F(Updater, AnExitDuringADownloadLeavesNoPackage) {
    server_->serve_stream("/exit", {[](std::size_t) { return std::string(100, 'x'); }, std::chrono::milliseconds(50)});
    server_->serve("/exit.json", manifest("0.2.0", server_->url("/exit"), "pkg.prehashed").dump());
    // The child process starts a download, then exits while it runs; the parent then checks that
    // the install directory holds only the old executable.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto o = options("/exit.json");
        o.slow_bytes_per_second = 1;
        // Deliberately never freed, so the detached download thread still uses the plugin at exit.
        auto* p = new UpdaterPlugin(o);  // still in use by the download when the process exits
        const json d = json::parse(call(*p, "check").second);
        std::thread([&, p, d] {
            call(*p, "download_and_install", {{"rid", d["rid"]}, {"onEvent", "updater://download/a"}});
        }).detach();
        // Exit code 3 marks that the package never appeared, so the test would prove nothing.
        if (wait_for_package(install_dir_).empty()) ::_exit(3);
        // std::exit runs atexit handlers and static destructors, unlike _exit, while the download
        // thread is still writing.
        std::exit(0);
    }
    int status = 0;
    // Up to 200 polls of 50 ms, about 10 seconds, for the child to end before it is killed.
    for (int i = 0; i < 200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the process did not end";
    }
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the download never started";
    expect_unchanged();
}

TEST_F(Updater, PackagesOfKilledDownloadsAreRemovedButNotThoseBeingWritten) {
    // "killed" stands for a package whose writer is gone, "active" for one still locked by a
    // writer, and ".other" for a file of another program.
    write(install_dir_ / ".tesmors.update-killed", "partial");
    write(install_dir_ / ".tesmors.update-active", "partial");
    write(install_dir_ / ".other.update-x", "not ours");
    const int active = ::open((install_dir_ / ".tesmors.update-active").c_str(), O_RDONLY);
    ASSERT_GE(active, 0);
    // Holding an exclusive flock on "active" is what marks it as still being written.
    ASSERT_EQ(::flock(active, LOCK_EX), 0);
    server_->serve("/none.json", manifest("0.1.10", server_->url("/pkg"), "pkg.prehashed").dump());
    UpdaterPlugin p(options("/none.json"));
    // 0.1.10 equals the current version, so check finds nothing, yet it still sweeps the install
    // directory: the unlocked package goes, the locked one and the foreign name stay.
    EXPECT_EQ(call(p, "check").second, "null");
    EXPECT_FALSE(fs::exists(install_dir_ / ".tesmors.update-killed"));
    EXPECT_TRUE(fs::exists(install_dir_ / ".tesmors.update-active"));
    EXPECT_TRUE(fs::exists(install_dir_ / ".other.update-x"));
    ::close(active);
}

TEST_F(Updater, DownloadNeedsAFoundUpdateAndItsOwnChannel) {
    server_->serve("/chan.json", manifest("0.2.0", server_->url("/pkg"), "pkg.prehashed").dump());
    UpdaterPlugin p(options("/chan.json"));
    // An rid that no check returned is refused.
    auto r = call(p, "download_and_install", {{"rid", 12345}, {"onEvent", "updater://download/x"}});
    EXPECT_FALSE(r.first);
    auto found = call(p, "check");
    const json d = json::parse(found.second);
    for (const char* channel : {"deep-link://new-url", "backend-timer-update", "updater://download/"}) {
        auto bad = call(p, "download_and_install", {{"rid", d["rid"]}, {"onEvent", channel}});
        EXPECT_FALSE(bad.first) << channel;
    }
    expect_unchanged();
    EXPECT_TRUE(app_->events().empty());
}

TEST(UpdaterSemver, Precedence) {
    using appshell::plugins::semver::compare;
    using appshell::plugins::semver::parse;
    // Numeric identifiers compare as numbers (beta.2 before beta.11), fewer identifiers come first
    // (alpha before alpha.1), a numeric identifier comes before an alphanumeric one, a pre-release
    // before its release, and 10.0.0 after 2.0.0.
    const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                               "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                               "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                               "1.1.0",       "2.0.0",         "10.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse(ascending[i]), b = parse(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i];
        EXPECT_LT(compare(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(compare(*b, *a), 0);
    }
    // Build metadata is ignored for precedence.
    EXPECT_EQ(compare(*parse("1.2.3+a"), *parse("1.2.3+b")), 0);
    // Too few or too many core parts, leading zeros in a core or numeric pre-release part, an
    // empty pre-release and non-numbers are all refused.
    for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "a.b.c", ""})
        EXPECT_FALSE(parse(bad)) << bad;
}

TEST(UpdaterMinisign, KeysInEveryWrittenForm) {
    const fs::path dir = fs::temp_directory_path() / ("tesmors-minisign-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    run({"-G", "-W", "-f", "-p", (dir / "k.pub").string(), "-s", (dir / "k.sec").string()});
    write(dir / "m", "message");
    run({"-S", "-s", (dir / "k.sec").string(), "-m", (dir / "m").string()});
    const std::string file = read(dir / "k.pub");
    // The key line alone, taken from after the first newline, without the comment line above it.
    const std::string line = file.substr(file.find('\n') + 1, 56);
    const auto sig = appshell::minisign::parse_signature(read(dir / "m.minisig"));
    ASSERT_TRUE(sig);
    // The tool's default signing mode produces a prehashed signature.
    EXPECT_TRUE(sig->prehashed);
    for (const std::string& form : {file, base64(file), line}) {
        auto key = appshell::minisign::parse_public_key(form);
        ASSERT_TRUE(key) << form;
        EXPECT_TRUE(appshell::minisign::verify(*key, *sig, "message")) << form;
        // One changed letter in the message fails verification.
        EXPECT_FALSE(appshell::minisign::verify(*key, *sig, "messagE"));
    }
    // A changed trusted comment breaks the global signature.
    auto tampered = *sig;
    // The trusted comment is covered by the global signature, so changing it alone must fail
    // verification.
    tampered.trusted_comment += "x";
    EXPECT_FALSE(appshell::minisign::verify(*appshell::minisign::parse_public_key(file), tampered, "message"));
    EXPECT_FALSE(appshell::minisign::parse_public_key("not a key"));
    // A signature file whose body is too short to hold a signature is not parsed.
    EXPECT_FALSE(appshell::minisign::parse_signature("untrusted comment: x\nAAAA\n"));
    fs::remove_all(dir);
}

}  // namespace
