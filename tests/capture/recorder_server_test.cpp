// Both recorders and their commands on the test sound server, with known tones played into
// the microphone feed and into the default sink.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <future>

#include "capture/audio_recorder.hpp"
#include "capture/capture_support.hpp"
#include "capture/system_audio_recorder.hpp"
#include "shell/recording_commands.hpp"

using namespace tesmors;
using namespace tesmors::audio;
using namespace capture_test;

namespace {

class ServerTest : public testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_SOUND_SERVER(); }
    TempDir dir;
};

// The tone's share of the file's audible part, per channel.
double share(const Wav& w, unsigned channel, double freq) {
    return tone_share(audible_part(channel_of(w.samples, w.channels, channel)), w.rate, freq);
}

}  // namespace

TEST_F(ServerTest, MicrophoneRecordsTheSourceWithItsOwnChannelsAndRate) {
    auto tone = make_tone(dir.path(), 440, 4);
    Player player("micfeed", tone);
    auto path = dir / "mic-recording-2025-01-31T14-05-09-123Z.wav";
    AudioRecorder r;
    ASSERT_TRUE(r.start_recording(path.string()));
    sleep_ms(1000);
    ASSERT_TRUE(r.stop_recording());

    Wav w = read_wav(path);
    EXPECT_EQ(w.format_tag, 1);
    EXPECT_EQ(w.channels, 1);  // the "mic" source: mono 48000 Hz
    EXPECT_EQ(w.rate, 48000u);
    EXPECT_EQ(w.bits, 16);
    EXPECT_EQ(w.data_size, w.samples.size() * 2);
    EXPECT_EQ(w.riff_size, 36 + w.data_size);
    // About a second of audio; the bounds leave room for a loaded machine.
    EXPECT_GT(w.samples.size(), 48000u / 4);
    EXPECT_LT(w.samples.size(), 48000u * 3);
    EXPECT_GT(share(w, 0, 440), 0.8);
    EXPECT_GT(rms(audible_part(channel_of(w.samples, 1, 0))), 0.2);  // the tone plays at half scale
}

TEST_F(ServerTest, SystemSoundRecordsTheDefaultSinkAsMono48k) {
    auto tone = make_tone(dir.path(), 1000, 5, 2);
    Player player("speakers", tone);
    auto path = dir / "sys-recording-x.wav";
    SystemAudioRecorder r;
    Printed printed;
    ASSERT_TRUE(r.start_recording(path.string()));
    auto out = printed.out_lines();
    sleep_ms(1500);
    ASSERT_TRUE(r.stop_recording());

    Wav w = read_wav(path);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.rate, 48000u);
    EXPECT_EQ(w.data_size, w.samples.size() * 2);
    EXPECT_GT(w.samples.size(), 48000u / 4);
    EXPECT_GT(share(w, 0, 1000), 0.8);

    // With an X display the source is a display of the ScreenCaptureKit host.
    if (std::getenv("DISPLAY")) {
        ASSERT_EQ(out.size(), 10u);
        std::string display = out[5].substr(0, out[5].find(" with config: "));
        EXPECT_EQ(display.rfind("[SYS AUDIO] Using device: Display ", 0), 0u) << out[5];
        display = display.substr(std::string("[SYS AUDIO] Using device: ").size());
        EXPECT_EQ(out, (std::vector<std::string>{
                           "[SYS AUDIO] Starting system audio recording to file: \"" + path.string() + "\"",
                           "[SYS AUDIO] WARNING: No permission checks in backend. Assuming frontend has confirmed "
                           "permissions.",
                           "[SYS AUDIO] DEBUG: About to call get_system_audio_device",
                           "[SYS AUDIO] DEBUG: get_system_audio_device function called",
                           "[SYS AUDIO] ScreenCaptureKit host available",
                           "[SYS AUDIO] Using device: " + display +
                               " with config: DeviceConfig { channels: 2, sample_rate: 48000, buffer_size: Unknown, "
                               "sample_format: F32 }",
                           "[SYS AUDIO] Successfully obtained system audio device",
                           "[SYS AUDIO] Using device with 2 channels at 48000 Hz",
                           "[SYS AUDIO] Creating WAV file with spec: WavFormat { channels: 1, sample_rate: 48000, "
                           "bits_per_sample: 16, sample_format: Int }",
                           "[SYS AUDIO] Successfully started system audio recording",
                       }));
        EXPECT_EQ(printed.err_lines(), (std::vector<std::string>{
                                           "[SYS AUDIO] DEBUG: About to call get_system_audio_device (stderr)",
                                           "[SYS AUDIO] DEBUG: get_system_audio_device function called (stderr)",
                                           "[SYS AUDIO] DEBUG: Successfully obtained system audio device (stderr)",
                                       }));
    }
}

TEST_F(ServerTest, WithoutDisplaysTheDefaultHostsBestOutputDeviceIsRecorded) {
    ScopedDisplays none({});
    auto tone = make_tone(dir.path(), 1000, 5, 2);
    Player player("speakers", tone);
    auto path = dir / "sys.wav";
    SystemAudioRecorder r;
    Printed printed;
    ASSERT_TRUE(r.start_recording(path.string()));
    auto out = printed.out_lines();
    sleep_ms(1200);
    ASSERT_TRUE(r.stop_recording());
    // "Speakers" (2, 48000) outranks "Microphone-feed" (1, 48000); its monitor is recorded.
    EXPECT_NE(std::find(out.begin(), out.end(),
                        "[SYS AUDIO] Using device: Speakers with config: DeviceConfig { channels: 2, sample_rate: "
                        "48000, buffer_size: Unknown, sample_format: I16 }"),
              out.end());
    Wav w = read_wav(path);
    EXPECT_EQ(w.channels, 1);
    EXPECT_GT(share(w, 0, 1000), 0.8);
}

TEST_F(ServerTest, ASecondStartCompletesTheFirstFile) {
    auto tone = make_tone(dir.path(), 440, 4);
    Player player("micfeed", tone);
    AudioRecorder r;
    ASSERT_TRUE(r.start_recording((dir / "one.wav").string()));
    sleep_ms(500);
    ASSERT_TRUE(r.start_recording((dir / "two.wav").string()));
    Wav one = read_wav(dir / "one.wav");  // complete already: sizes match the samples
    EXPECT_GT(one.samples.size(), 0u);
    EXPECT_EQ(one.data_size, one.samples.size() * 2);
    sleep_ms(500);
    ASSERT_TRUE(r.stop_recording());
    Wav two = read_wav(dir / "two.wav");
    EXPECT_GT(two.samples.size(), 48000u / 4);
    EXPECT_EQ(two.data_size, two.samples.size() * 2);
}

TEST_F(ServerTest, CommandsStartedTogetherBothCompleteAndNeitherWaitsForTheOther) {
    auto mic_tone = make_tone(dir.path(), 440, 5);
    auto sys_tone = make_tone(dir.path(), 1000, 5, 2);
    Player mic_player("micfeed", mic_tone);
    Player sys_player("speakers", sys_tone);
    AudioState mic{std::make_shared<Guarded<AudioRecorder>>()};
    SystemAudioState sys{std::make_shared<Guarded<SystemAudioRecorder>>()};
    auto mic_path = (dir / "mic-recording-t.wav").string();
    auto sys_path = (dir / "sys-recording-t.wav").string();

    {
        // While the microphone's state is held elsewhere, the system start still completes.
        std::unique_lock held(mic.inner->mutex);
        auto r = std::async(std::launch::async, [&] { return commands::start_system_recording(sys, sys_path); });
        ASSERT_EQ(r.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        ASSERT_TRUE(r.get());
        ASSERT_TRUE(commands::stop_system_recording(sys));
    }

    auto a = std::async(std::launch::async, [&] { return commands::start_recording(mic, mic_path); });
    auto b = std::async(std::launch::async, [&] { return commands::start_system_recording(sys, sys_path); });
    ASSERT_TRUE(a.get());
    ASSERT_TRUE(b.get());
    sleep_ms(1500);
    auto c = std::async(std::launch::async, [&] { return commands::stop_recording(mic); });
    auto d = std::async(std::launch::async, [&] { return commands::stop_system_recording(sys); });
    ASSERT_TRUE(c.get());
    ASSERT_TRUE(d.get());

    Wav m = read_wav(mic_path);
    Wav s = read_wav(sys_path);
    EXPECT_EQ(m.data_size, m.samples.size() * 2);
    EXPECT_EQ(s.data_size, s.samples.size() * 2);
    EXPECT_GT(share(m, 0, 440), 0.8);   // the microphone, not the system sound
    EXPECT_GT(share(s, 0, 1000), 0.8);  // the system sound, not the microphone
    EXPECT_LT(share(m, 0, 1000), 0.05);
    EXPECT_LT(share(s, 0, 440), 0.05);
}

// ---- device faults in the middle of a meeting ----------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// Records a source at low latency and throws the data away, for the scope.
class KeepAlive {
public:
    explicit KeepAlive(const std::string& source) {
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execlp("parec", "parec", "-d", source.c_str(), "--latency-msec=10", "--raw", static_cast<char*>(nullptr));
            _exit(127);
        }
        sleep_ms(300);
    }
    ~KeepAlive() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The samples of one channel between two times on the file's own clock.
std::vector<double> stretch(const Wav& w, double from, double to) {
    auto all = channel_of(w.samples, w.channels, 0);
    auto a = std::min(all.size(), static_cast<std::size_t>(from * w.rate));
    auto b = std::min(all.size(), static_cast<std::size_t>(to * w.rate));
    return {all.begin() + static_cast<std::ptrdiff_t>(a), all.begin() + static_cast<std::ptrdiff_t>(b)};
}

double duration(const Wav& w) { return static_cast<double>(w.samples.size()) / w.channels / w.rate; }

}  // namespace

TEST_F(ServerTest, ASuspendedSinkIsSilenceOnTheSystemTrackNotAGap) {
    auto tone = make_tone(dir.path(), 1000, 8, 2);
    // A low-latency reader keeps the null sink rendering in small blocks, as hardware does.
    KeepAlive warm("speakers.monitor");
    Player player("speakers", tone);
    auto path = dir / "sys-suspended.wav";
    SystemAudioRecorder r;
    Printed quiet;
    auto t0 = Clock::now();
    ASSERT_TRUE(r.start_recording(path.string()));
    sleep_ms(1200);
    // The sink is quiet from when the server has taken the suspension until it is asked to
    // resume; on a loaded machine starting pactl itself can take a good part of a second.
    ASSERT_EQ(run("pactl suspend-sink speakers 1"), 0);
    const double suspended_at = seconds_since(t0);
    sleep_ms(1500);
    const double resumed_at = seconds_since(t0);
    ASSERT_EQ(run("pactl suspend-sink speakers 0"), 0);
    sleep_ms(2000);
    ASSERT_TRUE(r.stop_recording());
    const double elapsed = seconds_since(t0);
    quiet.finish();

    Wav w = read_wav(path);
    EXPECT_NEAR(duration(w), elapsed, 0.3);
    // Tone, then silence where the sink delivered nothing, then the tone again, each where it
    // was heard on the meeting's clock.
    auto before = audible_part(stretch(w, 0.3, suspended_at - 0.2));
    EXPECT_GT(before.size(), 48000u / 2);
    EXPECT_GT(tone_share(before, w.rate, 1000), 0.8);
    // (The clock learns of the gap half a second after the sink resumes, so that much of the
    // tone may come before the silence.)
    EXPECT_LT(rms(stretch(w, suspended_at + 1.0, resumed_at - 0.2)), 1e-4);
    auto after = stretch(w, resumed_at + 0.9, duration(w) - 0.1);
    ASSERT_GT(after.size(), 48000u / 4);
    EXPECT_GT(tone_share(audible_part(after), w.rate, 1000), 0.8);
}

// A device that hands over nothing for a whole recording (here a sink or a source suspended
// by its user) recorded nothing: the file holds no samples, so the merge refuses it, and the
// stop says why. Silence made up for the whole meeting would pass for a quiet meeting.
TEST_F(ServerTest, ADeviceThatDeliversNothingLeavesAnEmptyFileAndSaysSo) {
    struct Case {
        const char* name;
        const char* device;  // suspended for the recording
        bool system;
    };
    for (const Case& c : {Case{"system sound", "sink speakers", true}, Case{"microphone", "source mic", false}}) {
        SCOPED_TRACE(c.name);
        struct Resume {
            std::string device;
            ~Resume() { run("pactl suspend-" + device + " 0"); }
        } resume{c.device};
        ASSERT_EQ(run(std::string("pactl suspend-") + c.device + " 1"), 0);
        auto path = (dir / (std::string(c.name) + ".wav")).string();
        Printed printed;
        if (c.system) {
            SystemAudioRecorder r;
            ASSERT_TRUE(r.start_recording(path));
            sleep_ms(1000);
            ASSERT_TRUE(r.stop_recording());
        } else {
            AudioRecorder r;
            ASSERT_TRUE(r.start_recording(path));
            sleep_ms(1000);
            ASSERT_TRUE(r.stop_recording());
        }
        const std::string err = printed.err();
        Wav w = read_wav(path);
        EXPECT_EQ(w.data_size, 0u);
        EXPECT_EQ(w.samples.size(), 0u);
        const std::string said =
            std::string(c.system ? "[SYS AUDIO] " : "[MIC AUDIO] ") +
            "\u26a0\ufe0f No audio arrived from the device during the recording; the file holds none";
        EXPECT_NE(err.find(said), std::string::npos) << err;
    }
}

// A microphone of its own (the server's others stay as they are): when it goes away, the
// recorder carries on with the default input.
TEST_F(ServerTest, AMicrophoneThatGoesAwayIsFollowedToTheDefaultInput) {
    std::string module = capture_output(
        "pactl load-module module-remap-source source_name=testmic master=micfeed.monitor channels=1 "
        "source_properties=device.description=Headset-mic");
    ASSERT_FALSE(module.empty());
    ASSERT_EQ(run("pactl set-default-source testmic"), 0);
    auto tone = make_tone(dir.path(), 440, 8);
    Player player("micfeed", tone);
    auto path = dir / "mic-followed.wav";
    AudioRecorder r;
    auto t0 = Clock::now();
    Printed printed;
    ASSERT_TRUE(r.start_recording(path.string()));
    sleep_ms(1500);
    // The default goes back to the server's own microphone first, so no monitor ever becomes
    // the default (streams of other tests would follow it).
    ASSERT_EQ(run("pactl set-default-source mic"), 0);
    ASSERT_EQ(run("pactl unload-module " + module), 0);
    const double gone_at = seconds_since(t0);
    sleep_ms(2000);
    ASSERT_TRUE(r.stop_recording());
    const double elapsed = seconds_since(t0);
    EXPECT_NE(printed.out().find("[MIC AUDIO] Using input device: Headset-mic"), std::string::npos);
    EXPECT_NE(printed.err().find("An error occurred on stream: The requested device is no longer available"),
              std::string::npos);

    // The track covers the whole meeting on its clock, and the other microphone goes on.
    Wav w = read_wav(path);
    EXPECT_EQ(w.data_size, w.samples.size() * 2);
    EXPECT_NEAR(duration(w), elapsed, 0.3);
    auto before = stretch(w, 0.5, gone_at - 0.2);
    EXPECT_GT(tone_share(audible_part(before), w.rate, 440), 0.8) << "before the microphone went away";
    auto after = stretch(w, gone_at + 0.8, duration(w) - 0.1);
    ASSERT_GT(after.size(), 48000u / 2);
    EXPECT_GT(tone_share(audible_part(after), w.rate, 440), 0.8) << "the default input goes on";
}

TEST_F(ServerTest, AStopAfterAFailedSecondStartAnswersAtOnce) {
    auto mic_tone = make_tone(dir.path(), 440, 30);
    auto sys_tone = make_tone(dir.path(), 1000, 30, 2);
    Player mic_player("micfeed", mic_tone);
    Player sys_player("speakers", sys_tone);
    AudioState mic{std::make_shared<Guarded<AudioRecorder>>()};
    SystemAudioState sys{std::make_shared<Guarded<SystemAudioRecorder>>()};
    const std::string bad[] = {"/proc/no-such-folder/x/a.wav", "/proc/a.wav"};
    std::vector<double> took;
    Printed quiet;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        auto mic_path = (dir / ("mic-" + std::to_string(round) + ".wav")).string();
        auto sys_path = (dir / ("sys-" + std::to_string(round) + ".wav")).string();
        auto a = std::async(std::launch::async, [&] { return commands::start_recording(mic, mic_path); });
        auto b = std::async(std::launch::async, [&] { return commands::start_system_recording(sys, sys_path); });
        ASSERT_TRUE(a.get());
        ASSERT_TRUE(b.get());
        sleep_ms(300);
        EXPECT_FALSE(commands::start_recording(mic, bad[round % 2]));
        EXPECT_FALSE(commands::start_system_recording(sys, bad[round % 2]));
        // The page stops both together; each must answer at once (the bound only shows a hang).
        auto t0 = std::chrono::steady_clock::now();
        auto c = std::async(std::launch::async, [&] { return commands::stop_recording(mic); });
        auto d = std::async(std::launch::async, [&] { return commands::stop_system_recording(sys); });
        ASSERT_EQ(c.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "stop_recording hangs";
        ASSERT_EQ(d.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "stop_system_recording hangs";
        EXPECT_TRUE(c.get());
        EXPECT_TRUE(d.get());
        took.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        EXPECT_EQ(read_wav(mic_path).data_size, read_wav(mic_path).samples.size() * 2);
        EXPECT_EQ(read_wav(sys_path).data_size, read_wav(sys_path).samples.size() * 2);
    }
    quiet.finish();
    for (double t : took) EXPECT_LT(t, 5.0);
}

// ---- a sound server that stands still ------------------------------------------------------

namespace {

// Both files whole: the sizes in the header match what the file holds, and the track covers
// the recording on its clock (a stall shows as silence).
void expect_whole(const fs::path& p, double seconds) {
    SCOPED_TRACE(p.string());
    Wav w = read_wav(p);
    EXPECT_EQ(w.data_size, w.samples.size() * 2);
    EXPECT_EQ(w.riff_size, w.header_len - 8 + w.data_size);
    EXPECT_NEAR(duration(w), seconds, 0.5);
}

}  // namespace

// The page stops while its starts are still under way (it was left during the start): starts
// that wait for a stalled server give up, and the stops behind them answer.
TEST_F(ServerTest, AStopBehindAStartOnAStalledServerAnswersSoon) {
    Printed quiet;
    AudioState mic{std::make_shared<Guarded<AudioRecorder>>()};
    SystemAudioState sys{std::make_shared<Guarded<SystemAudioRecorder>>()};
    auto mic_path = dir / "mic.wav", sys_path = dir / "sys.wav";
    auto t0 = Clock::now();
    ASSERT_TRUE(commands::start_recording(mic, mic_path.string()));
    ASSERT_TRUE(commands::start_system_recording(sys, sys_path.string()));
    sleep_ms(800);
    StalledServer stalled;
    ASSERT_TRUE(stalled.stalled());
    auto a = std::async(std::launch::async, [&] { return commands::start_recording(mic, (dir / "m2.wav").string()); });
    auto b = std::async(std::launch::async,
                        [&] { return commands::start_system_recording(sys, (dir / "s2.wav").string()); });
    sleep_ms(200);
    // Each track ends where its stop returned.
    std::atomic<double> mic_stopped_at{0}, sys_stopped_at{0};
    auto c = std::async(std::launch::async, [&] {
        auto r = commands::stop_recording(mic);
        mic_stopped_at = seconds_since(t0);
        return r;
    });
    auto d = std::async(std::launch::async, [&] {
        auto r = commands::stop_system_recording(sys);
        sys_stopped_at = seconds_since(t0);
        return r;
    });
    // A stop cuts the start ahead of it short: it answers within a second, not after the
    // start's calls on the server time out.
    const auto mic_stop = c.wait_for(std::chrono::seconds(1));
    const auto sys_stop = d.wait_for(std::chrono::seconds(1));
    stalled.resume();
    const bool restarted = a.get() || b.get();
    const bool stopped = c.get() && d.get();
    quiet.finish();
    EXPECT_EQ(mic_stop, std::future_status::ready) << "stop_recording waits for the server";
    EXPECT_EQ(sys_stop, std::future_status::ready) << "stop_system_recording waits for the server";
    EXPECT_FALSE(restarted) << "a start without an answer from the server";
    EXPECT_TRUE(stopped);
    expect_whole(mic_path, mic_stopped_at);
    expect_whole(sys_path, sys_stopped_at);
}

// A microphone that went away with no other to follow: the follower looks for one every
// second. When the server stalls meanwhile, the stop does not wait for the follower's call.
TEST_F(ServerTest, AStopDoesNotWaitForTheFollowerOnAStalledServer) {
    std::string module = capture_output("pactl list short modules | awk '/source_name=mic /{print $1}'");
    ASSERT_FALSE(module.empty());
    // While the server's own microphone is away, the default source is a monitor of the test's
    // own: the server moves the streams of the old default to a new one, and the test
    // environment's readers of the other monitors must stay where they are.
    std::string parking = capture_output(
        "pactl load-module module-null-sink sink_name=parking rate=48000 channels=1 "
        "sink_properties=device.description=Parking");
    ASSERT_FALSE(parking.empty());
    // The microphone comes back as with-test-env.sh made it, whatever happens here.
    struct Restore {
        std::string parking;
        bool mic_gone = false;
        ~Restore() {
            if (mic_gone)
                run("pactl load-module module-remap-source source_name=mic master=micfeed.monitor channels=1 "
                    "source_properties=device.description=Microphone >/dev/null");
            run("pactl set-default-source mic");
            run("pactl unload-module " + parking);
        }
    } restore{parking};
    auto path = dir / "mic.wav";
    AudioRecorder r;
    Printed quiet;
    auto t0 = Clock::now();
    ASSERT_TRUE(r.start_recording(path.string()));
    sleep_ms(500);
    ASSERT_EQ(run("pactl set-default-source parking.monitor"), 0);
    ASSERT_EQ(run("pactl unload-module " + module), 0);
    restore.mic_gone = true;
    sleep_ms(1500);
    StalledServer stalled;
    ASSERT_TRUE(stalled.stalled());
    sleep_ms(1500);  // the follower's next look waits for the server
    std::atomic<double> stopped_at{0};
    auto stop = std::async(std::launch::async, [&] {
        auto s = r.stop_recording();
        stopped_at = seconds_since(t0);
        return s;
    });
    const auto answered = stop.wait_for(std::chrono::seconds(5));
    stalled.resume();
    const bool stopped = static_cast<bool>(stop.get());
    quiet.finish();
    EXPECT_EQ(answered, std::future_status::ready) << "the stop waits for the follower";
    EXPECT_TRUE(stopped);
    expect_whole(path, stopped_at);
}
