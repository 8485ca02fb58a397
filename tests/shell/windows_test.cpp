// The mini window's URL and description, and the command paths that need no real window.
#include "shell/windows.hpp"

#include <gtest/gtest.h>

#include "shell/state.hpp"
#include "support/fake_app.hpp"

namespace {

// Only A–Z, a–z, 0–9 and `-._~` stay as they are. Every other byte, including NUL and each UTF-8
// byte, becomes %XX in uppercase hex, so a space is %20 and never `+`. For example "café" ends in
// bytes C3 A9, giving caf%C3%A9. `&elapsed=` is added whenever a value is given, even 0.
TEST(MiniWindowUrl, StrictPercentEncodingOfTheTitle) {
    const struct {
        std::string title;
        std::optional<std::uint64_t> elapsed;
        std::string url;
    } cases[] = {
        {"", std::nullopt, "/mini-window?title="},
        {"", 0, "/mini-window?title=&elapsed=0"},
        {"Q3 plan & café", 125, "/mini-window?title=Q3%20plan%20%26%20caf%C3%A9&elapsed=125"},
        {"a+b~c-d.e_f/g?h#i=j", std::nullopt, "/mini-window?title=a%2Bb~c-d.e_f%2Fg%3Fh%23i%3Dj"},
        {"AZaz09", std::nullopt, "/mini-window?title=AZaz09"},
        {std::string("\x00\x7f\xff", 3), std::nullopt, "/mini-window?title=%00%7F%FF"},
        {"日本", std::nullopt, "/mini-window?title=%E6%97%A5%E6%9C%AC"},
    };
    // Streaming the title names the failing case in the output.
    for (const auto& c : cases) EXPECT_EQ(tesmors::mini_window_url(c.title, c.elapsed), c.url) << c.title;
}

TEST(MiniWindowUrl, Description) {
    const auto c = tesmors::mini_window_config("/mini-window?title=");
    const appshell::WindowConfig d;
    EXPECT_EQ(c.label, "miniWindow");
    EXPECT_EQ(c.url, "/mini-window?title=");
    EXPECT_EQ(c.title, "Meeting in Progress");
    EXPECT_EQ(c.width, 370);
    EXPECT_EQ(c.height, 58);
    EXPECT_FALSE(c.resizable);
    EXPECT_FALSE(c.decorations);
    EXPECT_TRUE(c.always_on_top);
    EXPECT_FALSE(c.always_on_bottom);
    EXPECT_TRUE(c.transparent);
    // Everything else is the shell's default.
    EXPECT_EQ(c.visible, d.visible);
    EXPECT_EQ(c.focus, d.focus);
    EXPECT_EQ(c.center, d.center);
    EXPECT_EQ(c.shadow, d.shadow);
    EXPECT_EQ(c.skip_taskbar, d.skip_taskbar);
    // No x means the window gets no fixed position.
    EXPECT_EQ(c.x.has_value(), false);
}

// Records the windows asked for, and checks that the timer stays locked while it does.
class RecordingApp : public testing_support::FakeApp {
public:
    // These are mutable because create_window is a const override but must record what it saw.
    mutable std::vector<appshell::WindowConfig> created;
    mutable bool locked_during_create = false;
    std::optional<std::string> fail_with;

    appshell::ShellResult<appshell::Window> create_window(const appshell::WindowConfig& c) const override {
        // A failed try_lock is read as the timer state's mutex being held by the command. A
        // successful try_lock is undone at once, so the command is not blocked.
        auto s = state<tesmors::RecordingStateManager>();
        locked_during_create = !s->inner->mutex.try_lock();
        if (!locked_during_create) s->inner->mutex.unlock();
        created.push_back(c);
        if (fail_with) return appshell::ShellError(*fail_with);
        // The Window keeps the app alive through shared_from_this, so a RecordingApp must be owned
        // by a shared_ptr, as make_shared does here. The const_cast only reaches that method from
        // a const function.
        return appshell::Window(const_cast<RecordingApp*>(this)->shared_from_this(), c.label);
    }
};

TEST(MiniWindowCommand, CreatesFromTheTimerWithItsLockHeld) {
    auto app = std::make_shared<RecordingApp>();
    auto state = std::make_shared<tesmors::RecordingStateManager>();
    state->inner->value.title = "Stand up";
    state->inner->value.is_recording = true;
    // Started 61 s ago, so the URL carries elapsed=61 as long as the test takes less than a
    // second.
    state->inner->value.start_time = tesmors::TimerClock::now() - std::chrono::seconds(61);
    app->manage(state);
    testing::internal::CaptureStdout();
    auto r = tesmors::commands::create_mini_window(*app);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r) << r.error().text;
    ASSERT_EQ(app->created.size(), 1u);
    EXPECT_EQ(app->created[0].url, "/mini-window?title=Stand%20up&elapsed=61");
    EXPECT_TRUE(app->locked_during_create);
    // The success line appears only after create_window returns without error.
    EXPECT_EQ(out, "Creating mini window with options\nMini window created successfully\n");
    // The lock is released afterwards.
    EXPECT_TRUE(state->inner->mutex.try_lock());
    state->inner->mutex.unlock();
}

// A state with no start_time is not recording, so the URL has no elapsed key. A failing
// create_window hands the shell's text back unchanged.
TEST(MiniWindowCommand, AStoppedTimerHasNoElapsedKeyAndFailuresPassTheShellText) {
    auto app = std::make_shared<RecordingApp>();
    auto state = std::make_shared<tesmors::RecordingStateManager>();
    state->inner->value.title = "Done";
    app->manage(state);
    app->fail_with = "a window with the label `miniWindow` already exists";
    testing::internal::CaptureStdout();
    auto r = tesmors::commands::create_mini_window(*app);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "a window with the label `miniWindow` already exists");
    // The window is still requested with the right URL before the shell refuses it.
    EXPECT_EQ(app->created.at(0).url, "/mini-window?title=Done");
    EXPECT_EQ(out, "Creating mini window with options\n");
    // The lock must be released on the failure path too.
    EXPECT_TRUE(state->inner->mutex.try_lock());
    state->inner->mutex.unlock();
}

TEST(MiniWindowCommand, OpenMainWithoutAMainWindow) {
    auto app = std::make_shared<RecordingApp>();
    testing::internal::CaptureStdout();
    // FakeApp::get_window always answers nullopt, so the command finds no main window.
    auto r = tesmors::commands::open_main_from_mini(*app);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Main window not found");
    EXPECT_EQ(out, "Opening main window from mini window\n");
}

// A close never leaves the mini window as the only way back, nor a recorder with nothing on screen.
TEST(WindowClose, WhatACloseLeadsTo) {
    using tesmors::CloseStep;
    // Closing the mini window turns into opening the main window; other labels close as asked.
    EXPECT_EQ(tesmors::on_close_request("miniWindow"), CloseStep::open_main);
    EXPECT_EQ(tesmors::on_close_request("main"), CloseStep::let_close);
    EXPECT_EQ(tesmors::on_close_request("other"), CloseStep::let_close);
    const struct {
        const char* label;
        bool main_visible;
        CloseStep step;
    } gone[] = {
        {"main", false, CloseStep::end_app},
        {"main", true, CloseStep::end_app},
        {"miniWindow", false, CloseStep::show_main},
        {"miniWindow", true, CloseStep::nothing},
        {"other", false, CloseStep::nothing},
    };
    // Once a window is gone, losing main ends the app. Losing the mini window shows main only when
    // main is hidden.
    for (const auto& c : gone)
        EXPECT_EQ(tesmors::on_window_gone(c.label, c.main_visible), c.step) << c.label << " " << c.main_visible;
}

}  // namespace
