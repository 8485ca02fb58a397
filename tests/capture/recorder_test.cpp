// The two recorders over stand-in devices: printed lines, failures, file states, and the
// lifecycle (replace while recording, stop, drop).
#include <gtest/gtest.h>

#include "capture/audio_recorder.hpp"
#include "capture/capture_support.hpp"
#include "capture/convert.hpp"
#include "capture/system_audio_recorder.hpp"

using namespace tesmors::audio;
using namespace capture_test;
using ST = SampleType;
using Kind = AudioError::Kind;

namespace {

// Builds a fake layer whose only device is the given one, set as the default input, so the layer
// has no output device.
std::shared_ptr<FakeLayer> layer_with_mic(FakeDevice mic) {
    auto l = std::make_shared<FakeLayer>();
    l->default_in = l->add(std::move(mic));
    return l;
}

// Runs one start_recording while capturing stdout and stderr. The captured lines are copied out
// only when the caller asks for them, and the start's status is returned either way.
template <class R>
tesmors::Status<> start(R& r, const fs::path& p, std::vector<std::string>* out = nullptr,
                        std::vector<std::string>* err = nullptr) {
    // The capture is created before the call, so it covers exactly the lines that this one start
    // prints.
    Printed printed;
    auto s = r.start_recording(p.string());
    if (out) *out = printed.out_lines();
    if (err) *err = printed.err_lines();
    return s;
}

}  // namespace

// ---- microphone ----------------------------------------------------------------------------

TEST(AudioRecorder, RecordsTheDeviceChannelsAndRateAndPrintsItsLines) {
    // Each case pairs a microphone with the format tag its file must carry: the mono and stereo
    // devices give tag 1, and the four-channel device gives 0xFFFE.
    struct Case {
        FakeDevice mic;
        std::uint16_t tag;
    } cases[] = {{input_device("Stereo Mic", 2, 48000), 1},
                 {input_device("Mono Mic", 1, 44100, ST::I16), 1},
                 {input_device("Array Mic", 4, 16000), 0xFFFE}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.mic.name);
        ScopedLayer layer(layer_with_mic(c.mic));
        // With no displays, nothing but the fake layer can supply a device.
        ScopedDisplays none({});
        TempDir dir;
        auto path = dir / "mic-recording-x.wav";
        AudioRecorder r;
        std::vector<std::string> out;
        ASSERT_TRUE(start(r, path, &out));
        const DeviceConfig cfg = *c.mic.default_input;
        // The start prints four lines: the quoted path, the device name, its default input config,
        // and a WAV spec. The spec copies the device's channels and rate and always writes 16-bit
        // integers.
        EXPECT_EQ(out, (std::vector<std::string>{
                           "[MIC AUDIO] Starting recording to file: \"" + path.string() + "\"",
                           "[MIC AUDIO] Using input device: " + c.mic.name,
                           "[MIC AUDIO] Default input config: " + debug_string(cfg),
                           "[MIC AUDIO] Creating WAV file with spec: " +
                               debug_string(WavFormat{cfg.channels, cfg.sample_rate, 16, WavSampleFormat::Int}),
                       }));
        FakeStream& s = layer->last_stream();
        EXPECT_TRUE(s.playing);
        EXPECT_EQ(s.params.channels, cfg.channels);
        EXPECT_EQ(s.params.sample_rate, cfg.sample_rate);
        // The stream is opened with the device's own channels, rate and sample type, and with the
        // default buffer size request.
        EXPECT_TRUE(s.params.buffer_size.is_default());
        EXPECT_EQ(s.sample_type, cfg.sample_format);
        // Three frames go in either way. An I16 value of 16384 and a float of 0.5 both land as
        // 16384 in the file, since 0.5 × 32768 = 16384.
        if (cfg.sample_format == ST::I16)
            s.deliver(std::vector<std::int16_t>(cfg.channels * 3, 16384));
        else
            s.deliver(std::vector<float>(cfg.channels * 3, 0.5f));

        Printed stop_lines;
        ASSERT_TRUE(r.stop_recording());
        EXPECT_EQ(stop_lines.out(), "[MIC AUDIO] Stopping recording\n");
        EXPECT_TRUE(s.dropped);
        Wav w = read_wav(path);
        EXPECT_EQ(w.format_tag, c.tag);
        EXPECT_EQ(w.channels, cfg.channels);
        EXPECT_EQ(w.rate, cfg.sample_rate);
        // The data size is 2 bytes per sample times 3 frames times the channel count; for the
        // four-channel device that is 24 bytes.
        EXPECT_EQ(w.data_size, 2u * 3 * cfg.channels);
        EXPECT_EQ(w.samples, std::vector<std::int16_t>(cfg.channels * 3, 16384));
    }
}

// Table of failing starts. Each case gives its expected message and optional cause, whether a
// header-only file is left, and what is_capturing reports afterwards.
TEST(AudioRecorder, StartFailures) {
    struct Case {
        const char* what;
        std::function<void(FakeLayer&)> setup;
        std::string path_in;  // below the test folder, or absolute when it starts with '/'
        std::string error;
        std::optional<std::string> cause;
        bool file_after;  // a header-only file is left
        bool flag_after;
    };
    // According to the table, failures up to choosing the device and config leave no file and
    // is_capturing false. From the folder step on, is_capturing stays true. A header-only file
    // remains only in the format, build and play cases, where the writer already exists.
    Case cases[] = {
        {"no input device", [](FakeLayer& l) { l.default_in.reset(); }, "a.wav", "Failed to get default input device",
         std::nullopt, false, false},
        {"name fails", [](FakeLayer& l) { l.table[*l.default_in].name_fails = true; }, "a.wav",
         "A backend-specific error has occurred: no name", std::nullopt, false, false},
        {"no input configuration", [](FakeLayer& l) { l.table[*l.default_in].default_input.reset(); }, "a.wav",
         "Failed to get default input config", "The requested stream type is not supported by the device.", false,
         false},
        {"folder cannot be created", nullptr, "/proc/no-such-folder/sub/a.wav", "Failed to create output directory",
         std::nullopt, false, true},
        {"file cannot be created", nullptr, "/proc/a.wav", "Failed to create WAV writer", std::nullopt, false, true},
        {"I32 samples", [](FakeLayer& l) { l.table[*l.default_in].default_input = config(2, 48000, ST::I32); }, "a.wav",
         "Unsupported sample format", std::nullopt, true, true},
        {"F64 samples", [](FakeLayer& l) { l.table[*l.default_in].default_input = config(1, 48000, ST::F64); }, "a.wav",
         "Unsupported sample format", std::nullopt, true, true},
        {"build fails", [](FakeLayer& l) { l.table[*l.default_in].build_error = AudioError(Kind::DeviceNotAvailable); },
         "a.wav", "The requested device is no longer available. For example, it has been unplugged.", std::nullopt,
         true, true},
        {"play fails",
         [](FakeLayer& l) { l.table[*l.default_in].play_error = AudioError(Kind::StreamDeviceNotAvailable); }, "a.wav",
         "the device associated with the stream is no longer available", std::nullopt, true, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedLayer layer(layer_with_mic(input_device("Mic", 2, 48000)));
        if (c.setup) c.setup(*layer);
        TempDir dir;
        // Paths under /proc stand for places that cannot be written.
        fs::path path = c.path_in[0] == '/' ? fs::path(c.path_in) : dir / c.path_in;
        AudioRecorder r;
        auto s = start(r, path);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message(), c.error);
        // Only the missing-config case wraps a cause, which is the device layer's
        // StreamTypeNotSupported text.
        if (c.cause) {
            ASSERT_TRUE(s.error().cause());
            EXPECT_EQ(s.error().cause()->message(), *c.cause);
        }
        EXPECT_EQ(r.is_capturing(), c.flag_after);
        if (c.file_after) {
            // A 44-byte file with a data size of 0 and a RIFF size of 36 is a complete header with
            // no samples.
            EXPECT_EQ(read_bytes(path).size(), 44u);  // complete header, no samples
            Wav w = read_wav(path);
            EXPECT_EQ(w.data_size, 0u);
            EXPECT_EQ(w.riff_size, 36u);
        } else if (path.string().rfind("/proc", 0) != 0) {
            EXPECT_FALSE(fs::exists(path));
        }
        // Any stream built during a failed start has been dropped by the time start returns.
        for (auto& st : layer->streams) EXPECT_TRUE(st->dropped);
    }
}

TEST(AudioRecorder, ReadOnlyFolderFailsToCreateTheWriter) {
    // Root ignores permission bits, so the read-only folder would not block it.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    ScopedLayer layer(layer_with_mic(input_device("Mic", 1, 48000)));
    TempDir dir;
    fs::create_directory(dir / "ro");
    // The folder is left readable and searchable but not writable, so the folder step passes and
    // creating the file fails.
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    AudioRecorder r;
    auto s = start(r, dir / "ro" / "a.wav");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "Failed to create WAV writer");
}

TEST(AudioRecorder, CreatesAMissingFolderChain) {
    ScopedLayer layer(layer_with_mic(input_device("Mic", 1, 48000)));
    TempDir dir;
    // Three missing levels of folders are created in one go.
    auto path = dir / "a" / "b" / "c" / "mic.wav";
    AudioRecorder r;
    ASSERT_TRUE(start(r, path));
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    EXPECT_TRUE(fs::exists(path));
    // A path without a folder part goes to the working directory.
    auto cwd = fs::current_path();
    // The working directory is switched only for this one start and restored right after it.
    fs::current_path(dir.path());
    ASSERT_TRUE(start(r, "plain.wav"));
    fs::current_path(cwd);
    EXPECT_TRUE(fs::exists(dir / "plain.wav"));
}

// A second start drops the running stream only after its new stream plays. Until then the old
// stream keeps writing to its file.
TEST(AudioRecorder, ASecondStartReplacesTheStreamOnceTheNewOnePlays) {
    ScopedLayer layer(layer_with_mic(input_device("Mic", 1, 48000)));
    TempDir dir;
    AudioRecorder r;
    ASSERT_TRUE(start(r, dir / "first.wav"));
    auto first = layer->streams.back();
    first->deliver(std::vector<float>{0.5f, 0.5f});

    // A failing second start leaves the running stream and its file alone.
    layer->table[*layer->default_in].play_error = AudioError::backend("busy");
    auto failed = start(r, dir / "failed.wav");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "A backend-specific error has occurred: busy");
    EXPECT_FALSE(first->dropped);
    // The first stream still writes after the failed start: 0.25 becomes 8192, next to the two
    // 16384 samples from 0.5.
    first->deliver(std::vector<float>{0.25f});
    layer->table[*layer->default_in].play_error.reset();

    ASSERT_TRUE(start(r, dir / "second.wav"));
    auto second = layer->streams.back();
    // The successful second start drops the first stream and completes its file: 3 samples, 6
    // bytes.
    EXPECT_TRUE(first->dropped);
    EXPECT_FALSE(second->dropped);
    // The first file is complete now, with what reached it.
    Wav w1 = read_wav(dir / "first.wav");
    EXPECT_EQ(w1.data_size, 6u);
    EXPECT_EQ(w1.samples, (std::vector<std::int16_t>{16384, 16384, 8192}));

    second->deliver(std::vector<float>{-0.5f});
    ASSERT_TRUE(r.stop_recording());
    Wav w2 = read_wav(dir / "second.wav");
    EXPECT_EQ(w2.samples, std::vector<std::int16_t>{-16384});
}

// Stopping without a start succeeds and prints the stop line each time. A block that arrives after
// a real stop is ignored.
TEST(AudioRecorder, StopsTwiceAndWithoutStartAndSkipsLateBlocks) {
    ScopedLayer layer(layer_with_mic(input_device("Mic", 1, 48000)));
    TempDir dir;
    {
        AudioRecorder r;
        Printed p;
        EXPECT_TRUE(r.stop_recording());
        EXPECT_TRUE(r.stop_recording());
        EXPECT_EQ(p.out(), "[MIC AUDIO] Stopping recording\n[MIC AUDIO] Stopping recording\n");
    }
    AudioRecorder r;
    ASSERT_TRUE(start(r, dir / "late.wav"));
    // A block the host still delivers after the stop is not written.
    pa::DataCallback late = layer->last_stream().data;
    ASSERT_TRUE(r.stop_recording());
    EXPECT_FALSE(r.is_capturing());
    // One float sample passed straight to the stale callback does not reach the file.
    late(pa::InputData(std::vector<float>{0.5f}.data(), 1, ST::F32), {});
    late = nullptr;
    EXPECT_TRUE(read_wav(dir / "late.wav").samples.empty());
}

// Destroying a recording recorder behaves like a stop: it prints the stop line, drops the stream,
// and completes the file with its one 2-byte sample.
TEST(AudioRecorder, DroppingTheRecorderStopsIt) {
    ScopedLayer layer(layer_with_mic(input_device("Mic", 1, 48000)));
    TempDir dir;
    {
        auto r = std::make_unique<AudioRecorder>();
        ASSERT_TRUE(start(*r, dir / "drop.wav"));
        layer->last_stream().deliver(std::vector<float>{0.5f});
        Printed p;
        r.reset();
        EXPECT_EQ(p.out(), "[MIC AUDIO] Stopping recording\n");
    }
    EXPECT_TRUE(layer->last_stream().dropped);
    EXPECT_EQ(read_wav(dir / "drop.wav").data_size, 2u);
}

TEST(AudioRecorder, PathIsShownInQuotedDebugForm) {
    ScopedLayer layer(layer_with_mic(input_device("Mic", 1, 48000)));
    TempDir dir;
    AudioRecorder r;
    std::vector<std::string> out;
    auto path = dir / "we\"ird\\name\t.wav";
    ASSERT_TRUE(start(r, path, &out));
    std::string shown = dir.path().string() + "/we\\\"ird\\\\name\\t.wav";
    EXPECT_EQ(out[0], "[MIC AUDIO] Starting recording to file: \"" + shown + "\"");
}

// ---- system sound --------------------------------------------------------------------------

TEST(SystemAudioRecorder, PrintsItsStartUpLines) {
    // Construction alone prints three lines naming CoreAudio as the host, and destruction prints
    // the stop line even though nothing was started.
    Printed p;
    { SystemAudioRecorder r; }
    EXPECT_EQ(p.out_lines(), (std::vector<std::string>{
                                 "[SYS AUDIO] Initializing SystemAudioRecorder",
                                 "[SYS AUDIO] IMPORTANT: Using frontend-granted permissions only. No permission "
                                 "checks in backend.",
                                 "[SYS AUDIO] Using audio host: CoreAudio",
                                 "[SYS AUDIO] Stopping system audio recording",
                             }));
}

// With no displays, the default host's only output device is recorded. It is opened in stereo, and
// each frame is averaged into one mono sample.
TEST(SystemAudioRecorder, RecordsAnOutputDeviceDownMixedToMono) {
    auto l = std::make_shared<FakeLayer>();
    l->add(output_device("Speakers", 2, 44100, ST::I16));
    ScopedLayer layer(l);
    ScopedDisplays none({});
    TempDir dir;
    auto path = dir / "sys-recording-x.wav";
    SystemAudioRecorder r;
    std::vector<std::string> out, err;
    ASSERT_TRUE(start(r, path, &out, &err));
    const std::string cfg = debug_string(config(2, 44100, ST::I16));
    // "ScreenCaptureKit host available" is printed even when there are no displays; the device
    // then comes from the CoreAudio default host.
    EXPECT_EQ(out, (std::vector<std::string>{
                       "[SYS AUDIO] Starting system audio recording to file: \"" + path.string() + "\"",
                       "[SYS AUDIO] WARNING: No permission checks in backend. Assuming frontend has confirmed "
                       "permissions.",
                       "[SYS AUDIO] DEBUG: About to call get_system_audio_device",
                       "[SYS AUDIO] DEBUG: get_system_audio_device function called",
                       "[SYS AUDIO] ScreenCaptureKit host available",
                       "[SYS AUDIO] Using default host: CoreAudio",
                       "[SYS AUDIO] Using device: Speakers with config: " + cfg,
                       "[SYS AUDIO] Successfully obtained system audio device",
                       "[SYS AUDIO] Using device with 2 channels at 44100 Hz",
                       "[SYS AUDIO] Creating WAV file with spec: WavFormat { channels: 1, sample_rate: 44100, "
                       "bits_per_sample: 16, sample_format: Int }",
                       "[SYS AUDIO] Successfully started system audio recording",
                   }));
    // Three of the debug lines are also written to stderr, each ending in "(stderr)".
    EXPECT_EQ(err, (std::vector<std::string>{
                       "[SYS AUDIO] DEBUG: About to call get_system_audio_device (stderr)",
                       "[SYS AUDIO] DEBUG: get_system_audio_device function called (stderr)",
                       "[SYS AUDIO] DEBUG: Successfully obtained system audio device (stderr)",
                   }));
    FakeStream& s = layer->last_stream();
    EXPECT_EQ(s.params.channels, 2);  // opened with the device's channels, mixed down per buffer
    EXPECT_EQ(s.sample_type, ST::I16);
    // Two stereo frames: (16384 + 0) / 2 = 8192 and (-16384 + -16384) / 2 = -16384.
    s.deliver(std::vector<std::int16_t>{16384, 0, -16384, -16384});
    Printed stop;
    ASSERT_TRUE(r.stop_recording());
    EXPECT_EQ(stop.out(), "[SYS AUDIO] Stopping system audio recording\n");
    Wav w = read_wav(path);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.rate, 44100u);
    EXPECT_EQ(w.samples, (std::vector<std::int16_t>{8192, -16384}));
}

// With no output device, the system recorder prints why and falls back to the default input. It
// does not print the success line for the system device.
TEST(SystemAudioRecorder, FallsBackToTheMicrophone) {
    auto l = layer_with_mic(input_device("Desk Mic", 2, 48000));
    ScopedLayer layer(l);
    ScopedDisplays none({});
    TempDir dir;
    SystemAudioRecorder r;
    std::vector<std::string> out, err;
    ASSERT_TRUE(start(r, dir / "sys.wav", &out, &err));
    auto has = [&](const std::vector<std::string>& lines, const std::string& l) {
        return std::find(lines.begin(), lines.end(), l) != lines.end();
    };
    EXPECT_TRUE(
        has(out, "[SYS AUDIO] \u26a0\ufe0f Failed to get system audio device: No default output device available"));
    EXPECT_TRUE(has(out, "[SYS AUDIO] Falling back to default input device (microphone)"));
    EXPECT_TRUE(has(out, "[SYS AUDIO] Using fallback device: Desk Mic (microphone)"));
    EXPECT_TRUE(has(out, "[SYS AUDIO] Using device with 2 channels at 48000 Hz"));
    EXPECT_FALSE(has(out, "[SYS AUDIO] Successfully obtained system audio device"));
    EXPECT_TRUE(
        has(err, "[SYS AUDIO] DEBUG: Failed to get system audio device: No default output device available (stderr)"));
    // One stereo float frame, 0.5 and 0.0, averages to 0.25 and is written as 8192.
    layer->last_stream().deliver(std::vector<float>{0.5f, 0.0f});
    ASSERT_TRUE(r.stop_recording());
    Wav w = read_wav(dir / "sys.wav");
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.samples, std::vector<std::int16_t>{8192});
}

// Table of failing system starts. A file is left only when the failure comes after the writer
// exists, and then it holds just a 44-byte header.
TEST(SystemAudioRecorder, StartFailures) {
    struct Case {
        const char* what;
        std::function<void(FakeLayer&)> setup;
        std::string error;
        bool file_after;
    };
    Case cases[] = {
        {"fallback finds no input device", [](FakeLayer&) {}, "No default input device available", false},
        {"fallback input configuration",
         [](FakeLayer& l) {
             FakeDevice mic = input_device("Mic", 1, 48000);
             mic.default_input.reset();
             l.default_in = l.add(mic);
         },
         "Failed to get default input config", false},
        {"chosen range of I32 samples",
         [](FakeLayer& l) {
             FakeDevice d = output_device("Wide", 2, 48000, ST::I16);  // passes on its default configuration
             // The device's default config passes, but the range the recorder picks has I32
             // samples, and the error message names that format.
             d.outputs = {range(2, 48000, ST::I32)};
             l.add(d);
         },
         "Unsupported sample format: I32", true},
        {"stream cannot be built",
         [](FakeLayer& l) {
             FakeDevice d = output_device("Speakers", 2, 48000);
             d.build_error = AudioError(Kind::StreamConfigNotSupported);
             l.add(d);
         },
         "The requested stream configuration is not supported by the device.", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto l = std::make_shared<FakeLayer>();
        // Setup runs on the layer before it is installed, so the recorder sees the finished device
        // table.
        c.setup(*l);
        ScopedLayer layer(l);
        ScopedDisplays none({});
        TempDir dir;
        SystemAudioRecorder r;
        auto s = start(r, dir / "sys.wav");
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message(), c.error);
        EXPECT_EQ(fs::exists(dir / "sys.wav"), c.file_after);
        if (c.file_after) {
            EXPECT_EQ(read_bytes(dir / "sys.wav").size(), 44u);
        }
    }
}

// A restart into the same path ends the old stream before the new writer opens the file. The
// result holds only the new samples: 2 samples, 4 data bytes, 48 bytes in all with the 44-byte
// header.
TEST(AudioRecorder, AStartIntoTheRunningFileEndsTheOldStreamFirst) {
    ScopedLayer layer(layer_with_mic(input_device("Mic", 1, 48000)));
    TempDir dir;
    auto path = dir / "same.wav";
    AudioRecorder r;
    ASSERT_TRUE(start(r, path));
    auto first = layer->streams.back();
    // More than the writer's buffer, so the old writer has written into the file already.
    first->deliver(std::vector<float>(6000, 0.5f));
    ASSERT_TRUE(start(r, path));
    EXPECT_TRUE(first->dropped);
    layer->last_stream().deliver(std::vector<float>{-0.5f, -0.5f});
    ASSERT_TRUE(r.stop_recording());
    Wav w = read_wav(path);
    EXPECT_EQ(w.samples, (std::vector<std::int16_t>{-16384, -16384}));
    EXPECT_EQ(w.data_size, 4u);
    EXPECT_EQ(read_bytes(path).size(), 48u);
}

namespace {

// A small filesystem of its own (tmpfs), so the disk really fills; needs root.
class SmallDisk {
public:
    // Mounts a tmpfs of the given size at the path. mounted_ is true only when the mount command
    // succeeds, and only then does the destructor unmount.
    explicit SmallDisk(const fs::path& at, const char* size) : at_(at) {
        fs::create_directories(at_);
        mounted_ =
            run("mount -t tmpfs -o size=" + std::string(size) + " tmpfs '" + at_.string() + "' 2>/dev/null") == 0;
    }
    ~SmallDisk() {
        if (mounted_) run("umount '" + at_.string() + "'");
    }
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

}  // namespace

// A full disk gives one error line, however many more blocks arrive. The file is left with
// consistent sizes and cut at its last whole frame.
TEST(AudioRecorder, AFullDiskIsReportedOnceAndLeavesTheFileValidToItsLastWholeFrame) {
    TempDir dir;
    SmallDisk disk(dir / "disk", "64k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    // Three channels: 6-byte frames, so the disk fills in the middle of a frame.
    ScopedLayer layer(layer_with_mic(input_device("Array Mic", 3, 48000)));
    auto path = dir / "disk" / "mic.wav";
    AudioRecorder r;
    ASSERT_TRUE(start(r, path));
    Printed printed;
    // 480 frames of 3 channels, with the channels cycling through 0, 0.25 and 0.5.
    std::vector<float> block(3 * 480);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i % 3) * 0.25f;
    for (int i = 0; i < 200; ++i) layer->last_stream().deliver(block);  // ~170 KiB into 64 KiB
    ASSERT_TRUE(r.stop_recording());
    auto lines = printed.err_lines();
    ASSERT_EQ(lines.size(), 1u) << printed.err();
    EXPECT_EQ(lines[0], "Error writing sample: Failed to write the WAV file: No space left on device");

    auto bytes = read_bytes(path);
    Wav w = read_wav(path);
    // A three-channel file has a 68-byte header rather than 44. The data size is a multiple of the
    // 6-byte frame, and the RIFF size equals the file size minus 8.
    EXPECT_EQ(w.header_len, 68u);
    EXPECT_GT(w.data_size, 60000u);
    EXPECT_EQ(w.data_size % 6, 0u);
    EXPECT_EQ(w.data_size, w.samples.size() * 2);
    EXPECT_EQ(bytes.size(), w.header_len + w.data_size);
    EXPECT_EQ(w.riff_size, bytes.size() - 8);
    // The data starts at the beginning of a block and the blocks repeat, so sample i must equal
    // the converted block value at i modulo the block size.
    for (std::size_t i = 0; i < w.samples.size(); ++i)
        ASSERT_EQ(w.samples[i], float_to_i16(block[i % block.size()])) << i;
}

// ---- the track's clock ---------------------------------------------------------------------

// Both recorders of a meeting are started together, but their devices open at different paces:
// each track starts when its start was called, so a sound that both hear lies at the same place
// in both files, however long either device took to open.
TEST(Recorders, ATrackStartsWhenItsStartIsCalledNotWhenItsDeviceHasOpened) {
    // Two runs: devices that open at once, and devices that take 400 ms to open.
    constexpr std::uint32_t rate = 48000;
    for (auto open_time : {std::chrono::milliseconds(0), std::chrono::milliseconds(400)}) {
        SCOPED_TRACE(open_time.count());
        auto l = std::make_shared<FakeLayer>();
        FakeDevice mic = input_device("Mic", 1, rate);
        FakeDevice speakers = output_device("Speakers", 2, rate);
        for (FakeDevice* d : {&mic, &speakers}) {
            // keeps_time and open_time are set on both fake devices, and the two test runs differ
            // only in open_time.
            d->keeps_time = true;
            d->open_time = open_time;
        }
        l->default_in = l->add(std::move(mic));
        l->add(std::move(speakers));
        ScopedLayer layer(l);
        ScopedDisplays none({});
        TempDir dir;
        AudioRecorder mic_recorder;
        SystemAudioRecorder sys_recorder;
        Printed quiet;

        // Each start's call time is taken just before that start. With a 400 ms open, the mic's
        // start time lies about 0.8 s before the sound, and the system start's about 0.4 s before.
        const std::int64_t mic_called = monotonic_ns();
        ASSERT_TRUE(mic_recorder.start_recording((dir / "mic.wav").string()));
        FakeStream& mic_stream = layer->last_stream();
        const std::int64_t sys_called = monotonic_ns();
        ASSERT_TRUE(sys_recorder.start_recording((dir / "sys.wav").string()));
        FakeStream& sys_stream = layer->last_stream();
        // One sound, heard by both devices at one instant.
        const std::int64_t heard = monotonic_ns();
        // The same instant stamps 0.1 s of sound on each device: 4800 mono samples, and 9600
        // stereo samples, which make 4800 frames.
        mic_stream.deliver_at(std::vector<float>(rate / 10, 0.5f), heard);
        sys_stream.deliver_at(std::vector<float>(2 * rate / 10, 0.5f), heard);
        ASSERT_TRUE(mic_recorder.stop_recording());
        ASSERT_TRUE(sys_recorder.stop_recording());

        // Where the sound begins in a file, in seconds from its start.
        auto onset = [&](const fs::path& p) {
            Wav w = read_wav(p);
            auto it = std::find_if(w.samples.begin(), w.samples.end(), [](std::int16_t v) { return v != 0; });
            EXPECT_NE(it, w.samples.end()) << p;
            return static_cast<double>(it - w.samples.begin()) / rate;
        };
        // (Silence shorter than the fill threshold is not written: the tolerance.)
        EXPECT_NEAR(onset(dir / "mic.wav"), static_cast<double>(heard - mic_called) / 1e9, 0.06);
        EXPECT_NEAR(onset(dir / "sys.wav"), static_cast<double>(heard - sys_called) / 1e9, 0.06);
    }
}
