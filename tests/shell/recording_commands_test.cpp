// The four recording commands over stand-in devices: error texts and idle stops.
#include <gtest/gtest.h>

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
