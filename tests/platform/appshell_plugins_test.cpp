// Plug-ins off the GUI: path arithmetic, locale tags, permissions, and the scope gates of the
// opener and the file system in front of their effects.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/appshell/plugins/fs.hpp"
#include "platform/appshell/plugins/macos_permissions.hpp"
#include "platform/appshell/plugins/opener.hpp"
#include "platform/appshell/plugins/os.hpp"
#include "platform/appshell/plugins/path.hpp"
#include "support/fake_app.hpp"

namespace fs = std::filesystem;
using appshell::json;

namespace {

// Builds an Invoke as the shell would: command "plugin:<name>|<cmd>", the JSON payload, window
// "main", a fresh FakeApp and a resolver from Answer. It returns {false, "unhandled"} when handle
// declines the command, {false, "no answer"} when nothing resolves it, and otherwise the success
// flag with the answer as dumped JSON (so true reads "true" and a string "\"abc\"").
std::pair<bool, std::string> call(appshell::Plugin& p, const std::string& cmd, json args = json::object()) {
    auto app = std::make_shared<testing_support::FakeApp>();
    testing_support::Answer answer;
    appshell::Invoke inv;
    inv.message.command = "plugin:" + p.name() + "|" + cmd;
    inv.message.payload = std::move(args);
    inv.message.window_label = "main";
    inv.resolver = answer.resolver();
    inv.app = app;
    if (!p.handle(cmd, inv)) return {false, "unhandled"};
    auto v = answer.wait();
    return v.value_or(std::pair<bool, std::string>{false, "no answer"});
}

// normalize keeps a trailing slash ("/a/./b/../c/" gives "/a/c/"), drops ".." at the root ("/../x"
// gives "/x") but keeps it in a relative path ("a/../.." gives ".."), and maps "" to ".".
TEST(PathText, AsNodesPathModule) {
    using namespace appshell::plugins::path_text;
    using appshell::plugins::path_text::basename;  // not the C library's
    const std::pair<const char*, const char*> normal[] = {
        {"", "."},         {".", "."},           {"/", "/"},
        {"//", "/"},       {"a//b", "a/b"},      {"/a/./b/../c/", "/a/c/"},
        {"a/../..", ".."}, {"../a/./", "../a/"}, {"/../x", "/x"},
        {"a/b/..", "a"},   {"./", "./"}};
    for (auto [in, out] : normal) EXPECT_EQ(normalize(in), out) << in;
    // dirname ignores trailing slashes before cutting ("/a/b//" gives "/a"); with no slash the
    // result is ".".
    const std::pair<const char*, const char*> dirs[] = {{"", "."},   {"/", "/"},    {"a", "."},
                                                        {"/a", "/"}, {"a/b/", "a"}, {"/a/b//", "/a"}};
    for (auto [in, out] : dirs) EXPECT_EQ(dirname(in), out) << in;
    // basename gives "" for empty input and the root, and keeps a leading dot.
    const std::pair<const char*, const char*> bases[] = {
        {"", ""}, {"/", ""}, {"a", "a"}, {"/a/b/", "b"}, {".bashrc", ".bashrc"}};
    for (auto [in, out] : bases) EXPECT_EQ(appshell::plugins::path_text::basename(in), out) << in;
    EXPECT_EQ(appshell::plugins::path_text::basename("/a/rec.wav", ".wav"), "rec");
    // The suffix is stripped only when something would remain before it, so ".wav" stays whole.
    EXPECT_EQ(appshell::plugins::path_text::basename("/a/.wav", ".wav"), ".wav");
    // extname takes the last dot of the last segment: a leading dot alone is no extension (".a"
    // gives ""), a dot in a directory doesn't count, and a trailing dot gives ".".
    const std::pair<const char*, const char*> exts[] = {{"", ""},        {"a.", "."},       {".a", ""},
                                                        {"a.b.c", ".c"}, {"/x/.y.z", ".z"}, {"a/b.c/d", ""}};
    for (auto [in, out] : exts) EXPECT_EQ(extname(in), out) << in;
    // resolve joins segments onto the cwd, restarts at an absolute one ("/x/") and drops the
    // trailing slash; with no segments it gives the cwd.
    EXPECT_EQ(resolve({"a", "../b"}, "/cwd"), "/cwd/b");
    EXPECT_EQ(resolve({}, "/cwd"), "/cwd");
    EXPECT_EQ(resolve({"/x/", "y/"}, "/cwd"), "/x/y");
}

TEST(OsInfo, LocaleTags) {
    using appshell::plugins::os_info::locale_tag;
    // The codeset after "." and a modifier after "@" are dropped and "_" becomes "-"; C and POSIX
    // locales, with or without a codeset, have no tag.
    EXPECT_EQ(locale_tag("en_US.UTF-8"), "en-US");
    EXPECT_EQ(locale_tag("de_DE@euro"), "de-DE");
    EXPECT_EQ(locale_tag("fr"), "fr");
    EXPECT_EQ(locale_tag("C"), std::nullopt);
    EXPECT_EQ(locale_tag("C.UTF-8"), std::nullopt);
    EXPECT_EQ(locale_tag("POSIX"), std::nullopt);
}

// Each kind is asked in a check_ and a request_ form; only the microphone consults the injected
// probe, the rest always answer true, and an unlisted kind such as location is not handled at all.
TEST(MacosPermissions, OnlyTheMicrophoneHasACondition) {
    for (bool mic : {true, false}) {
        appshell::plugins::MacosPermissionsPlugin p([mic] { return mic; });
        for (const char* prefix : {"check_", "request_"}) {
            EXPECT_EQ(call(p, std::string(prefix) + "microphone_permission").second, mic ? "true" : "false");
            for (const char* what : {"screen_recording", "camera", "accessibility", "full_disk_access"})
                EXPECT_EQ(call(p, std::string(prefix) + what + "_permission").second, "true") << what;
        }
        EXPECT_EQ(call(p, "check_location_permission").second, "unhandled");
    }
}

TEST(MacosPermissions, TheSoundServerProbe) {
    // The test environment's server has a microphone-like source; without a server there is none.
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no sound server in this environment";
    EXPECT_TRUE(appshell::plugins::MacosPermissionsPlugin::default_microphone_probe()());
}

TEST(Opener, TheScopeComesBeforeTheLauncher) {
    std::vector<std::string> launched;
    // The first callable is the scope (only https URLs pass) and the second the launcher; launched
    // records each URL that got past the scope.
    appshell::plugins::OpenerPlugin p([](std::string_view u) { return u.rfind("https://", 0) == 0; },
                                      [&](const std::string& u) -> appshell::ShellStatus {
                                          launched.push_back(u);
                                          return tesmors::ok_status();
                                      });
    // A successful open answers JSON null.
    EXPECT_EQ(call(p, "open_url", {{"url", "https://a.example/"}}), (std::pair<bool, std::string>{true, "null"}));
    // The refusal names the URL; the launched list below shows the launcher never saw it.
    EXPECT_EQ(call(p, "open_url", {{"url", "file:///etc/passwd"}}).second,
              json("Not allowed to open url file:///etc/passwd").dump());
    // A url that is not a string is an error.
    EXPECT_FALSE(call(p, "open_url", {{"url", 5}}).first);
    // A named program is refused; an empty name or null is the same as none.
    for (const json& with : {json("sh"), json(" "), json(5), json::array()})
        EXPECT_FALSE(call(p, "open_url", {{"url", "https://a.example/"}, {"with", with}}).first) << with.dump();
    for (const json& with : {json(""), json(nullptr)})
        EXPECT_TRUE(call(p, "open_url", {{"url", "https://b.example/"}, {"with", with}}).first) << with.dump();
    // a.example from the first call and b.example twice from the "" and null cases; the file URL
    // and every refused "with" never reached the launcher.
    EXPECT_EQ(launched, (std::vector<std::string>{"https://a.example/", "https://b.example/", "https://b.example/"}));
}

TEST(Fs, EveryPathPassesTheScopeFirst) {
    const fs::path dir = fs::temp_directory_path() / ("tesmors-fs-" + std::to_string(::getpid()));
    fs::create_directories(dir / "in");
    std::ofstream(dir / "in" / "a.txt") << "abc";
    std::vector<fs::path> asked;
    // asked records each path handed to the scope, so the test can see the form a path has when it
    // is checked.
    appshell::plugins::FsPlugin p([&](const fs::path& path) {
        asked.push_back(path);
        // The scope admits the "in" directory itself and its direct children only.
        return path.parent_path() == dir / "in" || path == dir / "in";
    });
    EXPECT_EQ(call(p, "read_text_file", {{"path", (dir / "in" / "a.txt").string()}}).second, "\"abc\"");
    // read_file answers the bytes as a JSON number array, read_text_file as a JSON string.
    EXPECT_EQ(call(p, "read_file", {{"path", (dir / "in" / "a.txt").string()}}).second, "[97,98,99]");
    // Dot segments are resolved before the check.
    auto r = call(p, "read_text_file", {{"path", (dir / "in" / ".." / "in" / ".." / "a.txt").string()}});
    EXPECT_FALSE(r.first);
    // "in/../in/../a.txt" resolves to dir/a.txt, outside the scope; the scope saw the resolved
    // path, not the raw one.
    EXPECT_EQ(asked.back(), dir / "a.txt");
    // A relative path is refused.
    EXPECT_FALSE(call(p, "read_text_file", {{"path", "in/a.txt"}}).first);
    // The directory passes the scope but is not a file, so the read fails.
    EXPECT_EQ(call(p, "read_text_file", {{"path", (dir / "in").string()}}).first, false);
    EXPECT_EQ(call(p, "write_text_file", {{"path", (dir / "in" / "b.txt").string()}}).second,
              json("plugin:fs|write_text_file is not supported").dump());
    // The unsupported write created nothing.
    EXPECT_FALSE(fs::exists(dir / "in" / "b.txt"));
    EXPECT_EQ(call(p, "frobnicate", {{"path", "/"}}).second, "unhandled");
    fs::remove_all(dir);
}

// Opening a FIFO for reading would block until a writer appears; the plugin must refuse it as "Not
// a regular file" instead of hanging the test.
TEST(Fs, AFifoInTheScopeIsRefusedNotWaitedOn) {
    const fs::path dir = fs::temp_directory_path() / ("tesmors-fifo-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    appshell::plugins::FsPlugin p([&](const fs::path& path) { return path.parent_path() == dir; });
    for (const char* cmd : {"read_file", "read_text_file"}) {
        auto r = call(p, cmd, {{"path", (dir / "pipe").string()}});
        EXPECT_FALSE(r.first) << cmd;
        EXPECT_NE(r.second.find("Not a regular file"), std::string::npos) << r.second;
    }
    fs::remove_all(dir);
}

}  // namespace
