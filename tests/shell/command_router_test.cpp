#include "shell/command_router.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "shell/state.hpp"
#include "support/fake_app.hpp"

using testing_support::Answer;
using testing_support::FakeApp;

namespace {

std::shared_ptr<FakeApp> make_app() {
    auto app = std::make_shared<FakeApp>();
    app->manage(std::make_shared<tesmors::AudioState>(
        tesmors::AudioState{std::make_shared<tesmors::Guarded<tesmors::audio::AudioRecorder>>()}));
    app->manage(std::make_shared<tesmors::SystemAudioState>(
        tesmors::SystemAudioState{std::make_shared<tesmors::Guarded<tesmors::audio::SystemAudioRecorder>>()}));
    app->manage(std::make_shared<tesmors::RecordingStateManager>());
    return app;
}

// Routes one call; returns whether it was handled and, if so, its answer.
std::pair<bool, std::optional<std::pair<bool, std::string>>> call(const std::shared_ptr<FakeApp>& app, std::string name,
                                                                  appshell::json payload) {
    Answer a;
    appshell::Invoke inv;
    inv.message.command = std::move(name);
    inv.message.payload = std::move(payload);
    inv.resolver = a.resolver();
    inv.app = app;
    bool handled = tesmors::command_router(inv);
    if (!handled) return {false, std::nullopt};
    return {true, a.wait()};
}

}  // namespace

TEST(CommandRouter, MatchesExactlyTheFifteenNames) {
    auto app = make_app();
    const char* known[] = {"start_recording",
                           "stop_recording",
                           "start_system_recording",
                           "stop_system_recording",
                           "create_mini_window",
                           "open_main_from_mini",
                           "start_timer",
                           "stop_timer",
                           "get_timer_state",
                           "update_recording_title",
                           "merge_audio_files",
                           "list_recordings",
                           "check_ffmpeg",
                           "convert_to_m4a",
                           "read_file_bytes"};
    for (const char* n : known) EXPECT_TRUE(call(app, n, appshell::json::object()).first) << n;

    const char* unknown[] = {"start_timer ",
                             "Start_timer",
                             "stop_timeR",
                             "abcdefghijklm",
                             "abcdefghijklmnop",
                             "abcdefghijklmnopqrst",
                             "",
                             "stop",
                             "start_system_recordingX",
                             "plugin:log|log"};
    for (const char* n : unknown) EXPECT_FALSE(call(app, n, appshell::json::object()).first) << n;
}

TEST(CommandRouter, ArgumentErrorsNameTheKeyAndCommandAndTakeNoLock) {
    auto app = make_app();
    auto audio = app->state<tesmors::AudioState>();
    // Held by the test: a wrapper that tried to lock would never answer.
    std::lock_guard hold(audio->inner->mutex);
    struct Case {
        appshell::json payload;
        const char* fragment;
    } cases[] = {
        {appshell::json::object(), "missing required key path"},
        {{{"path", 5}}, "invalid type"},
        {{{"path", nullptr}}, "invalid type"},
        {appshell::json::array({1}), "not a JSON object"},
    };
    for (const auto& c : cases) {
        auto [handled, answer] = call(app, "start_recording", c.payload);
        ASSERT_TRUE(handled);
        ASSERT_TRUE(answer.has_value()) << c.payload.dump();
        EXPECT_FALSE(answer->first);
        auto text = appshell::json::parse(answer->second).get<std::string>();
        EXPECT_NE(text.find("`path`"), std::string::npos) << text;
        EXPECT_NE(text.find("start_recording"), std::string::npos) << text;
        EXPECT_NE(text.find(c.fragment), std::string::npos) << text;
    }
}

TEST(CommandRouter, ExtraKeysAreIgnoredAndResultsKeepKeyOrder) {
    auto app = make_app();
    auto [handled, answer] = call(app, "start_timer", {{"title", "Weekly"}, {"other", 1}});
    ASSERT_TRUE(handled && answer);
    EXPECT_TRUE(answer->first);
    EXPECT_EQ(answer->second, R"({"is_recording":true,"elapsed_seconds":0,"title":"Weekly"})");
    auto events = app->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "backend-timer-update");
    EXPECT_EQ(events[0].second, answer->second);

    auto [h2, a2] = call(app, "update_recording_title", {{"title", "x"}});
    EXPECT_EQ(a2->second, "null");
}

TEST(CommandRouter, ManyConcurrentCallsAreAllAnswered) {
    auto app = make_app();
    constexpr int n = 300;
    std::vector<std::unique_ptr<Answer>> answers;
    for (int i = 0; i < n; ++i) {
        answers.push_back(std::make_unique<Answer>());
        appshell::Invoke inv;
        inv.message.command =
            i % 3 == 0 ? "get_timer_state" : (i % 3 == 1 ? "update_recording_title" : "stop_recording");
        inv.message.payload = {{"title", "t" + std::to_string(i)}};
        inv.resolver = answers.back()->resolver();
        inv.app = app;
        ASSERT_TRUE(tesmors::command_router(inv));
    }
    for (auto& a : answers) {
        auto v = a->wait();
        ASSERT_TRUE(v.has_value());
        EXPECT_TRUE(v->first) << v->second;
    }
}
