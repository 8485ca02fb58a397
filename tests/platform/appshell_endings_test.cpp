// What outlives what at the shell's end: a log line written after the app is freed touches
// nothing of it, a close answered after its window has gone closes nothing, and a start made
// while an instance ends waits for it to be gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "platform/appshell/log.hpp"
#include "platform/appshell/plugins/log.hpp"
#include "platform/appshell/shell_private.hpp"

namespace {

using appshell::json;
using appshell::ShellResult;
using appshell::ShellStatus;

// Counts what reaches an app, and what reaches one that has been freed.
struct Seen {
    int emitted = 0;
    int after_free = 0;
};

class FakeApp final : public appshell::AppHandle {
public:
    explicit FakeApp(Seen& seen) : seen_(&seen) {}
    ~FakeApp() override { freed_ = true; }

    ShellStatus emit(std::string_view, const json&) const override {
        (freed_ ? seen_->after_free : seen_->emitted)++;
        return tesmors::ok_status();
    }
    ShellStatus emit_to(std::string_view, std::string_view, const json&) const override { return tesmors::ok_status(); }
    std::uint64_t listen(std::string, appshell::EventHandler) const override { return 0; }
    void unlisten(std::uint64_t) const override {}
    std::optional<appshell::Window> get_window(std::string_view) const override { return std::nullopt; }
    std::vector<std::string> window_labels() const override { return {}; }
    ShellResult<appshell::Window> create_window(const appshell::WindowConfig&) const override {
        return appshell::ShellError("no windows here");
    }
    std::shared_ptr<appshell::Plugin> plugin(std::string_view) const override { return nullptr; }
    void exit(int) const override {}
    ShellStatus restart() const override { return tesmors::ok_status(); }
    void set_logout_hold(std::optional<std::string>) const override {}

private:
    Seen* seen_;
    bool freed_ = false;
};

}  // namespace

TEST(LogToPages, ALineLoggedAfterTheAppIsFreedTouchesNothingOfIt) {
    Seen seen;
    auto app = std::make_shared<FakeApp>(seen);
    appshell::plugins::LogOptions options;
    options.targets = {{appshell::plugins::LogTarget::Kind::Webview, {}, {}}};
    options.level = appshell::log::Level::Info;
    appshell::plugins::LogPlugin::install(options, std::filesystem::temp_directory_path(), app);

    appshell::log::info("test", "while the app runs");
    EXPECT_EQ(seen.emitted, 1);

    // The loop has ended and the app is freed; a thread of its own still logs.
    app.reset();
    appshell::log::info("test", "after the app is gone");
    appshell::log::error("test", "a last catch");
    EXPECT_EQ(seen.after_free, 0);
    EXPECT_EQ(seen.emitted, 1);
    spdlog::set_default_logger(spdlog::stdout_logger_mt("after-endings-test"));
}

namespace {

using appshell::detail::CloseAsk;
using appshell::detail::WindowImpl;

// The shell's windows by label, and the windows a close reached.
struct Windows {
    std::map<std::string, std::shared_ptr<WindowImpl>> open;
    static inline std::vector<GtkWindow*> closed;

    std::shared_ptr<WindowImpl> add(const std::string& label, std::uintptr_t address) {
        auto w = std::make_shared<WindowImpl>();
        w->label = label;
        w->window = reinterpret_cast<GtkWindow*>(address);
        open[label] = w;
        return w;
    }
    // As the window's destroy does.
    void forget(const std::string& label) {
        open.at(label)->gone = true;
        open.erase(label);
    }
    CloseAsk ask(const std::shared_ptr<WindowImpl>& w) {
        return appshell::detail::close_ask_for(w, [this](std::string_view label) -> std::shared_ptr<WindowImpl> {
            auto it = open.find(std::string(label));
            return it == open.end() ? nullptr : it->second;
        });
    }
    static void close(GtkWindow* w) { closed.push_back(w); }
};

}  // namespace

TEST(CloseRequest, TheAnswerClosesTheWindowItWasAskedForOnlyWhileThatWindowIsThere) {
    struct Case {
        const char* name;
        // What happens between the ask and its answer (the page's, then the limit's).
        std::function<void(Windows&, std::shared_ptr<WindowImpl>&)> meanwhile;
        bool closed;
    };
    const std::vector<Case> cases = {
        {"the window is still there", [](Windows&, std::shared_ptr<WindowImpl>&) {}, true},
        {"the app closed it itself", [](Windows&, std::shared_ptr<WindowImpl>& w) { w->closing = true; }, false},
        {"it is gone and freed",
         [](Windows& ws, std::shared_ptr<WindowImpl>& w) {
             ws.forget("main");
             w.reset();
         },
         false},
        {"it is gone, its record still held", [](Windows& ws, std::shared_ptr<WindowImpl>&) { ws.forget("main"); },
         false},
        {"it is gone and a new window of its label took its address",
         [](Windows& ws, std::shared_ptr<WindowImpl>& w) {
             ws.forget("main");
             w.reset();
             ws.add("main", 0x1000);
         },
         false},
    };
    for (const auto& c : cases) {
        Windows ws;
        Windows::closed.clear();
        auto w = ws.add("main", 0x1000);
        const CloseAsk by_page = ws.ask(w);
        const CloseAsk by_limit = ws.ask(w);
        c.meanwhile(ws, w);
        appshell::detail::close_if_still_asked(by_page, &Windows::close);
        appshell::detail::close_if_still_asked(by_limit, &Windows::close);
        EXPECT_EQ(Windows::closed.size(), c.closed ? 1u : 0u) << c.name;
        if (c.closed) {
            EXPECT_TRUE(ws.open.at("main")->closing) << c.name;
        }
    }
}

namespace {

// A process that holds the lock at `path` for `hold`, then ends; answers once it holds it.
pid_t hold_lock(const std::string& path, std::chrono::milliseconds hold) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        (void)!write(ready[1], "x", 1);
        usleep(static_cast<useconds_t>(hold.count() * 1000));
        _exit(0);
    }
    char c;
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
    close(ready[1]);
    return pid;
}

}  // namespace

TEST(InstanceLock, AStartWaitsUntilTheEndingInstanceIsGoneOrItsLimitHasPassed) {
    using namespace std::chrono;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("appshell-instance-" + std::to_string(getpid()) + ".lock")).string();
    // The ending instance ends while the start waits: the start goes on once it is gone.
    pid_t ending = hold_lock(path, milliseconds(700));
    ASSERT_GT(ending, 0);
    auto began = steady_clock::now();
    int fd = appshell::detail::take_instance_lock(path, seconds(10));
    EXPECT_GE(steady_clock::now() - began, milliseconds(500));
    int status = 0;
    EXPECT_EQ(waitpid(ending, &status, WNOHANG), ending) << "the start went on while the ending instance ran";
    ASSERT_GE(fd, 0);
    close(fd);

    // One that never ends holds the start back only for its limit.
    ending = hold_lock(path, seconds(30));
    began = steady_clock::now();
    fd = appshell::detail::take_instance_lock(path, milliseconds(300));
    EXPECT_LT(steady_clock::now() - began, seconds(5));
    EXPECT_GE(fd, 0);
    close(fd);
    kill(ending, SIGKILL);
    waitpid(ending, &status, 0);
    std::filesystem::remove(path);
}
