// The screen-capture layer: displays of the X server and capture of the default sink.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "capture/capture_support.hpp"
#include "platform/screencapture/screencapture.hpp"

using namespace capture_test;
using namespace tesmors::platform::screencapture;

namespace {

// Calls get_shareable_content and blocks on a promise until its handler fires, then returns the
// content or error. The handler holds `p` by reference, which stays valid because f.get() waits
// before ask() returns. The handler must run on a thread other than the caller's.
ContentAnswer ask() {
    std::promise<std::pair<ContentAnswer, std::thread::id>> p;
    auto f = p.get_future();
    get_shareable_content([&p](std::shared_ptr<ShareableContent> c, std::optional<CaptureError> e) {
        p.set_value({ContentAnswer{std::move(c), std::move(e)}, std::this_thread::get_id()});
    });
    auto [answer, thread] = f.get();
    EXPECT_NE(thread, std::this_thread::get_id());  // answered on another thread
    return answer;
}

class Collector : public StreamOutput {
public:
    // Copies each audio buffer's two channels into `left` and `right`. It also records the output
    // type, buffer count and delivering thread, and checks that presentation times run forward.
    void stream_did_output_sample_buffer(Stream&, const SampleBuffer& b, OutputType type) override {
        AudioBuffer list[2];
        // `n` goes in as the room in `list` and comes back as the number of buffers filled.
        std::uint32_t n = 2;
        BlockBuffer block;
        // 16-byte alignment is requested here, and the first channel's pointer is checked for it
        // further down.
        ASSERT_EQ(b.audio_buffer_list_with_retained_block_buffer(list, n, kAudioBufferListAssure16ByteAlignment, block),
                  status::ok);
        std::lock_guard lock(mutex);
        types.push_back(type);
        buffers.push_back(n);
        // A failed ASSERT here returns from this callback only. That buffer's samples are then not
        // stored.
        ASSERT_EQ(n, 2u);
        EXPECT_EQ(list[0].data_byte_size, list[1].data_byte_size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(list[0].data) % 16, 0u);
        auto* l = static_cast<const float*>(list[0].data);
        auto* r = static_cast<const float*>(list[1].data);
        // data_byte_size / 4 gives the float count, so 3840 bytes give 960 samples.
        left.insert(left.end(), l, l + list[0].data_byte_size / 4);
        right.insert(right.end(), r, r + list[1].data_byte_size / 4);
        Time t = b.presentation_time_stamp();
        EXPECT_EQ(t.timescale, 48000);
        // The sample clock: a buffer starts where the previous one ended or, after a stretch in
        // which nothing was delivered (a change of sink), later; never earlier (20 ms of slack
        // for where a new stream's clock starts).
        if (last_end >= 0) {
            // 960 frames are 20 ms at the 48000 timescale. A buffer may start up to that much
            // before the last one ended, never more.
            EXPECT_GE(t.value, last_end - 960);
        }
        // The end is the start plus the frames in this buffer: a buffer at 48000 with 960 frames
        // ends at 48960.
        last_end = t.value + list[0].data_byte_size / 4;
        threads.insert(std::this_thread::get_id());
        ++calls;
    }
    std::mutex mutex;
    std::vector<OutputType> types;
    std::vector<std::uint32_t> buffers;
    std::vector<double> left, right;
    // -1 marks that no buffer has come yet, so the first one is not checked.
    std::int64_t last_end = -1;
    std::set<std::thread::id> threads;
    // Atomic, so tests can poll the count without taking `mutex`.
    std::atomic<int> calls{0};
};

}  // namespace

TEST(ShareableContent, ListsTheXDisplaysWithStableIds) {
    // Without DISPLAY there is no X server to list, so the test is skipped.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set";
    auto a = ask();
    auto b = ask();
    ASSERT_FALSE(a.error);
    ASSERT_TRUE(a.content && b.content);
    ASSERT_GE(a.content->displays.size(), 1u);
    ASSERT_EQ(a.content->displays.size(), b.content->displays.size());
    // Two separate queries must list the displays in the same order with the same nonzero ids.
    for (std::size_t i = 0; i < a.content->displays.size(); ++i) {
        EXPECT_EQ(a.content->displays[i]->display_id, b.content->displays[i]->display_id);
        EXPECT_NE(a.content->displays[i]->display_id, 0u);
    }
    EXPECT_EQ(a.content->displays[0]->width, 1600u);  // the test X server's screen
    EXPECT_EQ(a.content->displays[0]->height, 1000u);
}

TEST(ShareableContent, NoDisplayServerMeansNoDisplays) {
    const char* saved = std::getenv("DISPLAY");
    std::string keep = saved ? saved : "";
    // DISPLAY is pointed at an unused server. The old value is restored before any ASSERT, so a
    // failure cannot leave it changed.
    setenv("DISPLAY", ":9999", 1);  // nothing listens there
    auto a = ask();
    if (saved)
        setenv("DISPLAY", keep.c_str(), 1);
    else
        unsetenv("DISPLAY");
    // An unreachable X server gives an empty display list, not an error.
    ASSERT_FALSE(a.error);
    ASSERT_TRUE(a.content);
    EXPECT_TRUE(a.content->displays.empty());
}

TEST(SampleBuffers, BufferListNeedsRoomForEveryChannel) {
    // Three channels of two samples each.
    SampleBuffer b({{1, 2}, {3, 4}, {5, 6}}, {10, 1000});
    AudioBuffer list[2];
    std::uint32_t n = 2;
    BlockBuffer block;
    // Room for two buffers is too small for three channels. The call fails with array_too_small
    // and leaves `block` empty.
    EXPECT_EQ(b.audio_buffer_list_with_retained_block_buffer(list, n, 0, block), status::array_too_small);
    EXPECT_TRUE(block.empty());
    AudioBuffer big[3];
    // The same `n` is passed again with a three-entry list. The call succeeds and `n` ends at 3,
    // the channel count.
    EXPECT_EQ(b.audio_buffer_list_with_retained_block_buffer(big, n, 0, block), status::ok);
    EXPECT_EQ(n, 3u);
    EXPECT_FALSE(block.empty());
    // big[2] is the third channel, and its second sample is 6.
    EXPECT_EQ(static_cast<const float*>(big[2].data)[1], 6.0f);
    SampleBuffer empty({}, {0, 1});
    // A buffer with no channels answers no_data.
    EXPECT_EQ(empty.audio_buffer_list_with_retained_block_buffer(big, n, 0, block), status::no_data);
}

TEST(SerialQueues, RunInOrderOnOneThreadAndBarrierWaits) {
    SerialQueue q;
    std::vector<int> seen;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 100; ++i)
        q.async([&, i] {
            seen.push_back(i);
            threads.insert(std::this_thread::get_id());
        });
    q.barrier();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    // All tasks ran on one thread, and it was not the caller's.
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(CaptureStream, DeliversTheDefaultSinkAsPerChannelFloatBuffers) {
    SKIP_WITHOUT_SOUND_SERVER();
    TempDir dir;
    auto tone = make_tone(dir.path(), 700, 5, 2);
    auto collector = std::make_shared<Collector>();
    StreamConfiguration config;
    config.captures_audio = true;
    {
        // A filter on a default Display, with audio capture turned on in the configuration.
        auto stream = Stream::create(ContentFilter(std::make_shared<const Display>(), {}), config);
        // add_stream_output gives back nothing on success and an error otherwise.
        ASSERT_FALSE(stream->add_stream_output(collector, OutputType::Audio, std::make_shared<SerialQueue>()));
        std::promise<std::optional<CaptureError>> started;
        // start_capture answers through its handler; the promise turns that into a blocking wait.
        stream->start_capture([&](std::optional<CaptureError> e) { started.set_value(std::move(e)); });
        auto err = started.get_future().get();
        ASSERT_FALSE(err) << err->localized_description;
        Player player("speakers", tone);
        // Up to 80 × 50 ms = 4 s for more than 60000 left samples, 1.25 s at 48 kHz.
        for (int i = 0; i < 80; ++i) {
            {
                std::lock_guard lock(collector->mutex);
                if (collector->left.size() > 60000) break;
            }
            sleep_ms(50);
        }
    }
    // Released: nothing more is delivered, and the stream let go of the output.
    int after = collector->calls.load();
    sleep_ms(200);
    EXPECT_EQ(collector->calls.load(), after);
    EXPECT_EQ(collector.use_count(), 1);
    std::lock_guard lock(collector->mutex);
    EXPECT_EQ(collector->threads.size(), 1u);  // one serial queue
    ASSERT_GT(collector->left.size(), 48000u);
    EXPECT_GT(tone_share(audible_part(collector->left), 48000, 700), 0.8);
    EXPECT_GT(tone_share(audible_part(collector->right), 48000, 700), 0.8);
}

// A sink suspended when idle is woken by the capture, and its monitor hands over its first
// block only about 2 s after the connect (a null sink renders that first block at its longest
// latency). Capture counts as started once sound has arrived: a recording told it runs has
// its device's sound from then on.
TEST(CaptureStream, StartsOnceTheSinkItWokeDelivers) {
    SKIP_WITHOUT_SOUND_SERVER();
    // A sink of its own, without the test environment's low-latency reader.
    auto trimmed = [](std::string s) {
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
        return s;
    };
    // The destructor restores the previous default sink and unloads both modules, even when an
    // ASSERT ends the test early. A module that failed to load gives an empty string and is
    // skipped.
    struct Restore {
        std::string sink, idle, previous;
        ~Restore() {
            run("pactl set-default-sink " + previous);
            if (!idle.empty()) run("pactl unload-module " + idle);
            if (!sink.empty()) run("pactl unload-module " + sink);
        }
    } restore{trimmed(capture_output("pactl load-module module-null-sink sink_name=late rate=48000 channels=2")),
              trimmed(capture_output("pactl load-module module-suspend-on-idle timeout=1")),
              trimmed(capture_output("pactl get-default-sink"))};
    ASSERT_FALSE(restore.sink.empty());
    ASSERT_FALSE(restore.idle.empty());
    ASSERT_EQ(run("pactl set-default-sink late"), 0);
    bool suspended = false;
    // Polls up to 200 × 50 ms = 10 s for the idle sink to show SUSPENDED.
    for (int i = 0; i < 200 && !suspended; ++i) {
        suspended = capture_output("pactl list short sinks | grep -w late").find("SUSPENDED") != std::string::npos;
        if (!suspended) sleep_ms(50);
    }
    ASSERT_TRUE(suspended) << "the idle sink was not suspended";

    auto collector = std::make_shared<Collector>();
    StreamConfiguration config;
    config.captures_audio = true;
    auto stream = Stream::create(ContentFilter(std::make_shared<const Display>(), {}), config);
    ASSERT_FALSE(stream->add_stream_output(collector, OutputType::Audio, std::make_shared<SerialQueue>()));
    std::promise<std::optional<CaptureError>> started;
    // `took` only goes into the failure message below.
    const auto t0 = std::chrono::steady_clock::now();
    stream->start_capture([&](std::optional<CaptureError> e) { started.set_value(std::move(e)); });
    auto err = started.get_future().get();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_FALSE(err) << err->localized_description;
    // The first block is on its way to the output when the start answers.
    bool arrived = false;
    // Once the start has answered, a block must reach the collector within 10 × 20 ms = 200 ms.
    for (int i = 0; i < 10 && !arrived; ++i) {
        arrived = collector->calls.load() > 0;
        if (!arrived) sleep_ms(20);
    }
    EXPECT_TRUE(arrived) << "started after " << took << " s, and nothing arrived in the 200 ms after";
    stream.reset();
}

TEST(CaptureStream, RefusesWhatItCannotDo) {
    auto start = [](const std::shared_ptr<Stream>& s) {
        std::promise<std::optional<CaptureError>> p;
        s->start_capture([&](std::optional<CaptureError> e) { p.set_value(std::move(e)); });
        return p.get_future().get();
    };
    StreamConfiguration config;
    config.captures_audio = true;
    // Excluding this process's audio is refused: the start answers with an error.
    config.excludes_current_process_audio = true;
    EXPECT_TRUE(start(Stream::create(ContentFilter(std::make_shared<const Display>(), {}), config)));

    // Without audio the stream starts (and delivers nothing); a second start is refused.
    auto silent = Stream::create(ContentFilter(std::make_shared<const Display>(), {}), StreamConfiguration{});
    // A null output is refused.
    EXPECT_TRUE(silent->add_stream_output(nullptr, OutputType::Audio, nullptr));
    // A stream without audio starts, but a second start on it answers with an error.
    EXPECT_FALSE(start(silent));
    EXPECT_TRUE(start(silent));
}

TEST(CaptureStream, FollowsTheDefaultSinkWhenItChangesOrGoes) {
    SKIP_WITHOUT_SOUND_SERVER();
    TempDir dir;
    auto low = make_tone(dir.path(), 700, 20, 2);
    auto high = make_tone(dir.path(), 1300, 20, 2);
    std::string module = capture_output("pactl load-module module-null-sink sink_name=headset rate=48000 channels=2");
    ASSERT_FALSE(module.empty());
    auto collector = std::make_shared<Collector>();
    StreamConfiguration config;
    config.captures_audio = true;
    auto stream = Stream::create(ContentFilter(std::make_shared<const Display>(), {}), config);
    ASSERT_FALSE(stream->add_stream_output(collector, OutputType::Audio, std::make_shared<SerialQueue>()));
    std::promise<std::optional<CaptureError>> started;
    stream->start_capture([&](std::optional<CaptureError> e) { started.set_value(std::move(e)); });
    ASSERT_FALSE(started.get_future().get());

    // Waits until `seconds` of the tone have arrived after `from`; returns that part.
    auto tone_after = [&](std::size_t from, double freq, double seconds) {
        for (int i = 0; i < 160; ++i) {
            {
                std::lock_guard lock(collector->mutex);
                if (collector->left.size() > from) {
                    std::vector<double> part(collector->left.begin() + static_cast<std::ptrdiff_t>(from),
                                             collector->left.end());
                    auto audible = audible_part(part);
                    if (audible.size() > seconds * 48000 && tone_share(audible, 48000, freq) > 0.8) return true;
                }
            }
            sleep_ms(50);
        }
        return false;
    };
    // The current length of `left`, so later checks look only at samples that come after it.
    auto mark = [&] {
        std::lock_guard lock(collector->mutex);
        return collector->left.size();
    };

    {
        Player p("speakers", low);
        EXPECT_TRUE(tone_after(mark(), 700, 0.3)) << "before the change";
    }
    ASSERT_EQ(run("pactl set-default-sink headset"), 0);
    {
        // The mark is taken 300 ms after the switch, so only samples from then on are checked for
        // the new tone.
        sleep_ms(300);
        std::size_t at = mark();
        Player p("headset", high);
        EXPECT_TRUE(tone_after(at, 1300, 0.3)) << "after the default sink changed";
    }
    // The default sink goes away: the server picks another, and capture follows it there.
    ASSERT_EQ(run("pactl unload-module " + module), 0);
    ASSERT_EQ(run("pactl set-default-sink speakers"), 0);
    {
        sleep_ms(300);
        std::size_t at = mark();
        Player p("speakers", low);
        EXPECT_TRUE(tone_after(at, 700, 0.3)) << "after the default sink went away";
    }
    stream.reset();
    // Once the stream is released, the collector must be held only by the test.
    EXPECT_EQ(collector.use_count(), 1);
}

// The start waits for the first sound; a sink suspended by its user sends none, so the wait runs
// its full length. A default sink chosen meanwhile is where capture goes once the start answers.
TEST(CaptureStream, FollowsADefaultSinkChosenWhileItWaitsForTheFirstSound) {
    SKIP_WITHOUT_SOUND_SERVER();
    // Strips the trailing newline from pactl output before it is used as a name or index.
    auto trimmed = [](std::string s) {
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
        return s;
    };
    // Restores the previous default and unloads both sinks on every way out, skipping any that
    // failed to load.
    struct Restore {
        std::string quiet, headset, previous;
        ~Restore() {
            run("pactl set-default-sink " + previous);
            if (!headset.empty()) run("pactl unload-module " + headset);
            if (!quiet.empty()) run("pactl unload-module " + quiet);
        }
    } restore{trimmed(capture_output("pactl load-module module-null-sink sink_name=quiet rate=48000 channels=2")),
              trimmed(capture_output("pactl load-module module-null-sink sink_name=headset rate=48000 channels=2")),
              trimmed(capture_output("pactl get-default-sink"))};
    ASSERT_FALSE(restore.quiet.empty());
    ASSERT_FALSE(restore.headset.empty());
    ASSERT_EQ(run("pactl set-default-sink quiet"), 0);
    // The quiet sink is suspended, so its monitor sends no sound and the start keeps waiting.
    ASSERT_EQ(run("pactl suspend-sink quiet 1"), 0);
    TempDir dir;
    auto tone = make_tone(dir.path(), 1300, 20, 2);

    auto collector = std::make_shared<Collector>();
    StreamConfiguration config;
    config.captures_audio = true;
    auto stream = Stream::create(ContentFilter(std::make_shared<const Display>(), {}), config);
    ASSERT_FALSE(stream->add_stream_output(collector, OutputType::Audio, std::make_shared<SerialQueue>()));
    std::promise<std::optional<CaptureError>> started;
    // The future is taken before the start so it can be checked without blocking.
    auto answer = started.get_future();
    stream->start_capture([&](std::optional<CaptureError> e) { started.set_value(std::move(e)); });
    // Once the stream records the quiet sink's monitor, and before the start has answered.
    const std::string monitor =
        trimmed(capture_output("pactl list short sources | awk '$2 == \"quiet.monitor\" {print $1}'"));
    ASSERT_FALSE(monitor.empty());
    bool connected = false;
    // Up to 60 × 50 ms = 3 s for a source-output recording that monitor index to appear.
    for (int i = 0; i < 60 && !connected; ++i) {
        connected = !capture_output("pactl list short source-outputs | awk '$2 == " + monitor + "'").empty();
        if (!connected) sleep_ms(50);
    }
    ASSERT_TRUE(connected) << "the stream never recorded the quiet sink's monitor";
    ASSERT_EQ(run("pactl set-default-sink headset"), 0);
    // The start must still be pending when the default changes. Otherwise this test would not
    // cover a change made during the wait.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the start answered before the default sink changed";
    auto err = answer.get();
    ASSERT_FALSE(err) << err->localized_description;

    Player player("headset", tone);
    bool heard = false;
    // Up to 8 s for more than 0.3 × 48000 = 14400 audible samples, mostly at 1300 Hz.
    for (int i = 0; i < 160 && !heard; ++i) {
        {
            std::lock_guard lock(collector->mutex);
            auto audible = audible_part(collector->left);
            heard = audible.size() > 0.3 * 48000 && tone_share(audible, 48000, 1300) > 0.8;
        }
        if (!heard) sleep_ms(50);
    }
    EXPECT_TRUE(heard) << "the tone on the new default sink never reached the stream";
    stream.reset();
}
