// The PulseAudio input layer on the test sound server: devices, defaults, formats, streams,
// drops and disappearing devices.
#include <gtest/gtest.h>

#include <future>

#include "capture/capture_support.hpp"
#include "platform/audio/layer.hpp"
#include "platform/audio/pulse.hpp"

using namespace capture_test;
using namespace tesmors::platform::audio;
using Kind = AudioError::Kind;

namespace {

// Returns the first listed device whose name equals `name`. It gives nothing when the listing
// itself fails or no device matches. A device whose name query fails is passed over, and the
// search goes on.
std::optional<DeviceId> find_by_name(Layer& l, const std::string& name) {
    auto ids = l.devices();
    if (!ids) return std::nullopt;
    for (auto id : *ids)
        if (auto n = l.name(id); n && *n == name) return id;
    return std::nullopt;
}

// Each test gets a fresh layer from pulse_layer(). The sound-server skip check runs before that
// layer is made.
class PulseLayerTest : public testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SOUND_SERVER();
        layer = pulse_layer();
    }
    std::shared_ptr<Layer> layer;
};

}  // namespace

// Exactly three devices are expected. Each name is read through its result without a check, so the
// whole listing must answer.
TEST_F(PulseLayerTest, ListsSourcesAndSinksButNotMonitors) {
    auto ids = layer->devices();
    ASSERT_TRUE(ids) << ids.error().text();
    std::vector<std::string> names;
    for (auto id : *ids) names.push_back(*layer->name(id));
    // the "mic" source, the two null sinks; their monitors are not devices of their own
    EXPECT_EQ(names.size(), 3u);
    EXPECT_NE(std::find(names.begin(), names.end(), "Microphone"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Speakers"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Microphone-feed"), names.end());
}

TEST_F(PulseLayerTest, DefaultsAndTheirFormats) {
    // The defaults are looked up by direction, and their names are then compared with the server's
    // device descriptions.
    auto in = layer->default_input_device();
    auto out = layer->default_output_device();
    ASSERT_TRUE(in && out);
    EXPECT_EQ(*layer->name(*in), "Microphone");
    EXPECT_EQ(*layer->name(*out), "Speakers");

    // The server's sample specs: s16le 1ch 48000 Hz and s16le 2ch 48000 Hz.
    EXPECT_EQ(*layer->default_input_config(*in), (DeviceConfig{1, 48000, BufferRange::unknown(), SampleType::I16}));
    EXPECT_EQ(*layer->default_output_config(*out), (DeviceConfig{2, 48000, BufferRange::unknown(), SampleType::I16}));
    // Asking the input device for an output config, or the output device for an input config, is
    // refused with StreamTypeNotSupported. It does not return an empty config.
    EXPECT_EQ(layer->default_output_config(*in).error().kind(), Kind::StreamTypeNotSupported);
    EXPECT_EQ(layer->default_input_config(*out).error().kind(), Kind::StreamTypeNotSupported);

    // The microphone offers one range, pinned to its own rate (min and max both 48000). Yet a
    // 44100 Hz stream of it is accepted later, so this range is the server's spec, not the full
    // set a build allows. The wrong direction gives an empty list, not an error.
    auto in_ranges = layer->supported_input_configs(*in);
    ASSERT_TRUE(in_ranges);
    ASSERT_EQ(in_ranges->size(), 1u);
    EXPECT_EQ((*in_ranges)[0], (DeviceConfigRange{1, 48000, 48000, BufferRange::unknown(), SampleType::I16}));
    EXPECT_TRUE(layer->supported_output_configs(*in)->empty());
    EXPECT_TRUE(layer->supported_input_configs(*out)->empty());
    EXPECT_EQ(layer->supported_output_configs(*out)->size(), 1u);
}

// The Pulse formats map to sample types, and S24LE comes back as F32. The other way uses the
// native-endian Pulse formats, and F64 has no counterpart (PA_SAMPLE_INVALID).
TEST(PulseFormats, SampleTypeMapping) {
    EXPECT_EQ(pulse::sample_type_of(PA_SAMPLE_S16LE), SampleType::I16);
    EXPECT_EQ(pulse::sample_type_of(PA_SAMPLE_FLOAT32LE), SampleType::F32);
    EXPECT_EQ(pulse::sample_type_of(PA_SAMPLE_S32LE), SampleType::I32);
    EXPECT_EQ(pulse::sample_type_of(PA_SAMPLE_U8), SampleType::U8);
    EXPECT_EQ(pulse::sample_type_of(PA_SAMPLE_S24LE), SampleType::F32);
    EXPECT_EQ(pulse::pulse_format(SampleType::I16), PA_SAMPLE_S16NE);
    EXPECT_EQ(pulse::pulse_format(SampleType::F32), PA_SAMPLE_FLOAT32NE);
    EXPECT_EQ(pulse::pulse_format(SampleType::F64), PA_SAMPLE_INVALID);
}

TEST_F(PulseLayerTest, StreamDeliversTheSourceAndDropReleasesCallbacks) {
    TempDir dir;
    auto tone = make_tone(dir.path(), 440, 4);
    auto mic = layer->default_input_device();
    ASSERT_TRUE(mic);

    std::mutex m;
    std::vector<std::int16_t> got;
    std::atomic<int> calls{0};
    // `alive` is copied into both callbacks only so its references can be counted. After the drop
    // its use count must be 1 again, which shows the layer released every copy it held.
    auto alive = std::make_shared<int>(0);
    std::thread::id cb_thread;
    {
        auto s = layer->build_input_stream(
            *mic, {1, 48000, BufferRequest::default_size()}, SampleType::I16,
            [&, alive](const InputData& d, const InputTimes& t) {
                auto v = d.as<std::int16_t>();
                std::lock_guard lock(m);
                got.insert(got.end(), v.begin(), v.end());
                // The callback's thread is recorded so the test can later check that data arrives
                // on a thread other than the test's.
                cb_thread = std::this_thread::get_id();
                // Both instants are turned into nanoseconds as secs × 1'000'000'000 + nanos, so 2
                // s and 5 ns gives 2'000'000'005. The callback may not come before the capture it
                // reports.
                EXPECT_GE(t.callback.secs * 1'000'000'000LL + t.callback.nanos,
                          t.capture.secs * 1'000'000'000LL + t.capture.nanos);
                ++calls;
            },
            [alive](const AudioError&) {});
        ASSERT_TRUE(s) << s.error().text();
        // A 200 ms pause before play() shows that building a stream alone delivers nothing.
        sleep_ms(200);
        EXPECT_EQ(calls.load(), 0);  // built, not yet playing
        Player player("micfeed", tone);
        ASSERT_TRUE((*s)->play());
        // A loaded machine can take seconds to start the player: wait for enough of the tone.
        auto enough = [&] {
            std::lock_guard lock(m);
            // Sixty calls and more than 48000 samples: at least one second of the mono 48 kHz
            // stream.
            return calls >= 60 && got.size() > 48000u;
        };
        // At most 300 × 50 ms = 15 s of waiting. Leaving the block then drops the stream `s`.
        for (int i = 0; i < 300 && !enough(); ++i) sleep_ms(50);
    }
    EXPECT_EQ(alive.use_count(), 1);  // both callbacks released by the drop
    // The call count is sampled after the drop and again 150 ms later, so any delivery after the
    // drop would show.
    int after = calls.load();
    sleep_ms(150);
    EXPECT_EQ(calls.load(), after);
    EXPECT_NE(cb_thread, std::this_thread::get_id());
    std::lock_guard lock(m);
    // More than 24000 samples, half a second at 48 kHz, must have arrived even if the wait above
    // ran out.
    ASSERT_GT(got.size(), 24000u);
    std::vector<double> x;
    // Dividing by 32768 maps int16 samples into [-1, 1).
    for (auto v : got) x.push_back(v / 32768.0);
    EXPECT_GT(tone_share(audible_part(x), 48000, 440), 0.8);
}

// Opening the default output for input records what is played to it. The stream asks for stereo
// float in fixed 480-frame buffers, 10 ms at 48 kHz.
TEST_F(PulseLayerTest, OutputDeviceOpenedForInputRecordsItsMonitor) {
    TempDir dir;
    auto tone = make_tone(dir.path(), 1000, 4, 2);
    auto spk = layer->default_output_device();
    ASSERT_TRUE(spk);
    std::mutex m;
    std::vector<float> got;
    auto s = layer->build_input_stream(
        *spk, {2, 48000, BufferRequest::fixed(480)}, SampleType::F32,
        [&](const InputData& d, const InputTimes&) {
            auto v = d.as<float>();
            std::lock_guard lock(m);
            got.insert(got.end(), v.begin(), v.end());
        },
        nullptr);
    ASSERT_TRUE(s) << s.error().text();
    // The stream plays before the player starts, so the start of the tone can be recorded.
    ASSERT_TRUE((*s)->play());
    Player player("speakers", tone);
    sleep_ms(1500);
    // Dropping the stream before reading stops `got` from growing while it is scanned.
    s->reset();
    std::lock_guard lock(m);
    std::vector<double> left;
    // Frames are interleaved, so a stride of 2 from index 0 takes the left channel only.
    for (std::size_t i = 0; i < got.size(); i += 2) left.push_back(got[i]);
    ASSERT_GT(left.size(), 24000u);
    EXPECT_GT(tone_share(audible_part(left), 48000, 1000), 0.8);
}

TEST_F(PulseLayerTest, ADisappearingDeviceCallsTheErrorCallback) {
    // pactl prints the index of the module it loads. That index is kept so this sink can be
    // unloaded while the stream records it.
    std::string module = capture_output(
        "pactl load-module module-null-sink sink_name=gone rate=48000 channels=2 "
        "sink_properties=device.description=Gone");
    ASSERT_FALSE(module.empty());
    auto gone = find_by_name(*layer, "Gone");
    ASSERT_TRUE(gone);
    std::mutex m;
    std::vector<std::string> errors;
    // `{}` leaves the buffer request at its default.
    auto s = layer->build_input_stream(
        *gone, {2, 48000, {}}, SampleType::F32, [](const InputData&, const InputTimes&) {},
        [&](const AudioError& e) {
            std::lock_guard lock(m);
            errors.push_back(e.text());
        });
    ASSERT_TRUE(s);
    ASSERT_TRUE((*s)->play());
    ASSERT_EQ(run("pactl unload-module " + module), 0);
    // The error callback gets up to 40 × 50 ms = 2 s to report the loss.
    for (int i = 0; i < 40; ++i) {
        {
            std::lock_guard lock(m);
            if (!errors.empty()) break;
        }
        sleep_ms(50);
    }
    {
        std::lock_guard lock(m);
        // The loss is reported once, with the text of the device-not-available error.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "The requested device is no longer available. For example, it has been unplugged.");
    }
    // Once the device is gone, play() fails with its own message and does not restart the stream.
    auto replay = (*s)->play();
    ASSERT_FALSE(replay);
    EXPECT_EQ(replay.error().text(), "the device associated with the stream is no longer available");
    s->reset();

    // Queries and builds on the vanished device.
    EXPECT_EQ(layer->default_input_config(*gone).error().kind(), Kind::DeviceNotAvailable);
    EXPECT_EQ(layer->default_output_config(*gone).error().kind(), Kind::DeviceNotAvailable);
    EXPECT_EQ(layer->name(*gone).error().kind(), Kind::Backend);
    auto b = layer->build_input_stream(*gone, {2, 48000, {}}, SampleType::F32, nullptr, nullptr);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().kind(), Kind::DeviceNotAvailable);
}

TEST_F(PulseLayerTest, RefusesStreamConfigurationsItCannotDeliver) {
    auto mic = layer->default_input_device();
    ASSERT_TRUE(mic);
    struct Case {
        StreamParams p;
        SampleType t;
    } cases[] = {{{1, 48000, {}}, SampleType::F64},
                 {{1, 48000, {}}, SampleType::U16},
                 {{0, 48000, {}}, SampleType::F32},
                 {{1, 0, {}}, SampleType::F32},
                 {{200, 48000, {}}, SampleType::F32}};
    for (const auto& c : cases) {
        auto s = layer->build_input_stream(*mic, c.p, c.t, nullptr, nullptr);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().kind(), Kind::StreamConfigNotSupported);
    }
    // The server converts: a stereo float stream of the mono 16-bit microphone is fine.
    auto s = layer->build_input_stream(*mic, {2, 44100, {}}, SampleType::F32, nullptr, nullptr);
    EXPECT_TRUE(s);
}

// The recorders' data callback writes a file, and the kernel can hold such a write up (a busy
// disk). While one stream's callback is held up, the server still answers, the other stream
// still delivers and can be dropped; the held stream's drop waits for its callback.
TEST_F(PulseLayerTest, ACallbackHeldUpHoldsUpNeitherTheServerNorTheOtherStream) {
    auto mic = layer->default_input_device();
    auto spk = layer->default_output_device();
    ASSERT_TRUE(mic && spk);
    struct Case {
        const char* what;
        bool held_is_mic;  // the microphone is followed when it goes away; the output's monitor is not
    } cases[] = {{"held: the default input", true}, {"held: an output's monitor", false}};
    using namespace std::chrono_literals;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StreamParams mic_params{1, 48000, BufferRequest::default_size()};
        const StreamParams spk_params{2, 48000, BufferRequest::default_size()};
        // `entered` fires when the held callback begins its first block, and `release` lets that
        // block return.
        std::promise<void> entered, release;
        // A shared_future can be copied into the callback and waited on there, while the promise
        // stays with the test.
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> held_calls{0}, other_calls{0};
        auto alive = std::make_shared<int>(0);
        // Only the first call blocks; later calls just count. `alive` rides along to check release
        // on drop.
        DataCallback held_cb = [&, alive, released](const InputData&, const InputTimes&) {
            if (held_calls++ == 0) {
                entered.set_value();
                released.wait();
            }
        };
        DataCallback other_cb = [&](const InputData&, const InputTimes&) { ++other_calls; };
        // The microphone goes through build_default_input_stream, the one that follows the
        // default. The output's monitor goes through the plain build.
        auto held = c.held_is_mic
                        ? layer->build_default_input_stream(*mic, mic_params, SampleType::I16, held_cb, nullptr)
                        : layer->build_input_stream(*spk, spk_params, SampleType::I16, held_cb, nullptr);
        // Clearing the test's own copy leaves only the stream's, so `alive` counts just what the
        // stream holds.
        held_cb = nullptr;
        ASSERT_TRUE(held) << held.error().text();
        auto other = c.held_is_mic ? layer->build_input_stream(*spk, spk_params, SampleType::I16, other_cb, nullptr)
                                   : layer->build_input_stream(*mic, mic_params, SampleType::I16, other_cb, nullptr);
        ASSERT_TRUE(other) << other.error().text();
        // Let go on every way out: a held callback would keep the stream's drop waiting.
        bool let_go = false;
        // `let_go` guards against a second set_value, which would throw future_error because the
        // promise is already satisfied.
        auto let_it_go = [&] {
            if (!let_go) release.set_value();
            let_go = true;
        };
        // Runs let_it_go when the loop body ends, even by a failed ASSERT, so the held stream's
        // drop never waits forever.
        struct Finally {
            std::function<void()> f;
            ~Finally() { f(); }
        } finally{let_it_go};

        ASSERT_TRUE((*held)->play());
        ASSERT_TRUE((*other)->play());
        // Up to 10 s for the first block to reach the held callback.
        ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready) << "no block arrived";

        // A device query runs on another thread and must answer within 5 s while the callback is
        // still blocked.
        auto query = std::async(std::launch::async, [&] { return layer->default_input_device(); });
        EXPECT_EQ(query.wait_for(5s), std::future_status::ready) << "a query waits for the held callback";
        const int before = other_calls.load();
        // The other stream must make 5 more calls, polled for up to 100 × 50 ms = 5 s.
        for (int i = 0; i < 100 && other_calls.load() < before + 5; ++i) sleep_ms(50);
        EXPECT_GE(other_calls.load(), before + 5) << "the other stream stopped delivering";
        auto drop = std::async(std::launch::async, [&] { other->reset(); });
        EXPECT_EQ(drop.wait_for(5s), std::future_status::ready)
            << "the other stream's drop waits for the held callback";
        auto drop_held = std::async(std::launch::async, [&] { held->reset(); });
        // The held stream's drop must still be waiting after 300 ms, because its callback is
        // running.
        EXPECT_EQ(drop_held.wait_for(300ms), std::future_status::timeout) << "dropped while its callback runs";
        let_it_go();
        // The query and the first drop are joined before the held drop is required to finish.
        query.wait();
        drop.wait();
        ASSERT_EQ(drop_held.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(alive.use_count(), 1);  // its callback released by the drop
        // No call may come after the held stream's drop returns.
        const int after = held_calls.load();
        sleep_ms(150);
        EXPECT_EQ(held_calls.load(), after);
    }
}

// A stop first lets the blocks received so far reach the callback: held up for a while, they
// are all delivered by the time drain returns; held up for good, drain gives up at its bound.
TEST_F(PulseLayerTest, DrainDeliversTheBacklogWithinItsBound) {
    using namespace std::chrono_literals;
    auto mic = layer->default_input_device();
    ASSERT_TRUE(mic);
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<long> frames{0};
    std::atomic<bool> first{true};
    // Only the first call blocks, and frames are added after the wait. So `frames` stays 0 for as
    // long as that first block is held.
    DataCallback cb = [&, released](const InputData& d, const InputTimes&) {
        if (first.exchange(false)) {
            entered.set_value();
            released.wait();
        }
        frames += static_cast<long>(d.len());
    };
    auto s = layer->build_default_input_stream(*mic, {1, 48000, BufferRequest::default_size()}, SampleType::I16, cb,
                                               nullptr);
    ASSERT_TRUE(s) << s.error().text();
    ASSERT_TRUE((*s)->play());
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready) << "no block arrived";
    // 600 ms at 48 kHz, about 28800 frames, pile up behind the blocked first block.
    sleep_ms(600);  // blocks queue up behind the held callback

    // With the callback still held, drain(300ms) must give up: it returns well under 2 s, and no
    // frames are counted.
    const auto t0 = std::chrono::steady_clock::now();
    (*s)->drain(300ms);  // held for good: gives up
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_EQ(frames.load(), 0);

    // A 10 s drain on another thread must still be running 200 ms later, since blocks are queued.
    auto drained = std::async(std::launch::async, [&] { (*s)->drain(10s); });
    EXPECT_EQ(drained.wait_for(200ms), std::future_status::timeout) << "returned with blocks still queued";
    release.set_value();
    // After release, drain must return once the backlog is delivered.
    ASSERT_EQ(drained.wait_for(10s), std::future_status::ready);
    // The half second queued behind the held callback (less what the server itself buffered).
    EXPECT_GE(frames.load(), 48000 / 4);
    s->reset();
}
