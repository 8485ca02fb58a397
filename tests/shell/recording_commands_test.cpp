// The four recording commands over stand-in devices: error texts, idle stops, and the end of the
// app with a start under way.
#include <gtest/gtest.h>

#include <future>

#include "capture/capture_support.hpp"
#include "shell/recording_commands.hpp"

using namespace tesmors;
using namespace capture_test;

TEST(RecordingCommands, AnswerNullOrTheOutermostSentence) {
    auto l = std::make_shared<FakeLayer>();
    l->default_in = l->add(input_device("Mic", 1, 48000));
    ScopedLayer layer(l);
    ScopedDisplays none({});
    TempDir dir;
    AudioState mic{std::make_shared<Guarded<audio::AudioRecorder>>()};
    SystemAudioState sys{std::make_shared<Guarded<audio::SystemAudioRecorder>>()};

    EXPECT_TRUE(commands::stop_recording(mic));
    EXPECT_TRUE(commands::stop_system_recording(sys));

    EXPECT_TRUE(commands::start_recording(mic, (dir / "a.wav").string()));
    EXPECT_TRUE(commands::start_recording(mic, (dir / "b.wav").string()));  // replaces the running one
    EXPECT_TRUE(commands::stop_recording(mic));

    auto folder = commands::start_recording(mic, "/proc/no-such/x/a.wav");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text, "Failed to create output directory");
    auto file = commands::start_recording(mic, "/proc/a.wav");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().text, "Failed to create WAV writer");
    auto sys_file = commands::start_system_recording(sys, "/proc/a.wav");
    ASSERT_FALSE(sys_file);
    EXPECT_EQ(sys_file.error().text, "Failed to create WAV writer");

    l->default_in.reset();
    auto none_in = commands::start_recording(mic, (dir / "c.wav").string());
    ASSERT_FALSE(none_in);
    EXPECT_EQ(none_in.error().text, "Failed to get default input device");
    auto none_sys = commands::start_system_recording(sys, (dir / "d.wav").string());
    ASSERT_FALSE(none_sys);
    EXPECT_EQ(none_sys.error().text, "No default input device available");
    EXPECT_FALSE(fs::exists(dir / "c.wav"));
    EXPECT_FALSE(fs::exists(dir / "d.wav"));
}

TEST(RecordingCommands, TheEndWaitsForAStartUnderWayStopsItAndRefusesLaterStarts) {
    auto l = std::make_shared<FakeLayer>();
    FakeDevice slow = input_device("Mic", 1, 48000);
    slow.open_time = std::chrono::milliseconds(400);
    l->default_in = l->add(slow);
    ScopedLayer layer(l);
    ScopedDisplays none({});
    TempDir dir;
    AudioState mic{std::make_shared<Guarded<audio::AudioRecorder>>()};
    SystemAudioState sys{std::make_shared<Guarded<audio::SystemAudioRecorder>>()};

    // A start the page sent just before its window closed.
    auto started =
        std::async(std::launch::async, [&] { return commands::start_recording(mic, (dir / "a.wav").string()); });
    sleep_ms(100);
    commands::end_recordings(mic, sys, std::chrono::seconds(5));
    ASSERT_TRUE(started.get()) << "the start was waited for, not cut short";
    ASSERT_EQ(l->streams.size(), 1u);
    EXPECT_TRUE(l->last_stream().dropped) << "a recorder runs after the end";
    const Wav w = read_wav(dir / "a.wav");
    EXPECT_EQ(w.data_size, fs::file_size(dir / "a.wav") - w.header_len);

    // A start that reaches the recorders afterwards records nothing.
    for (auto late : {commands::start_recording(mic, (dir / "b.wav").string()),
                      commands::start_system_recording(sys, (dir / "c.wav").string())}) {
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error().text, commands::kClosingText);
    }
    EXPECT_FALSE(fs::exists(dir / "b.wav"));
    EXPECT_FALSE(fs::exists(dir / "c.wav"));
    EXPECT_EQ(l->streams.size(), 1u);
    EXPECT_TRUE(commands::stop_recording(mic));
}
