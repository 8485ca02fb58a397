// The ScreenCaptureKit source: the capturer's handling of sample buffers, the time stamps,
// device names, and (on the test servers) streams built, played and dropped.
#include <gtest/gtest.h>

#include <limits>

#include "capture/capture_support.hpp"
#include "capture/screencapture/completion.hpp"
#include "capture/screencapture/screencapturekit.hpp"

using namespace tesmors::audio;
using namespace tesmors::audio::screencapturekit;
using namespace capture_test;

namespace {

// Holds everything the callbacks report, so each test can check the delivered blocks, their time
// stamps and the error descriptions after a call returns.
struct Seen {
    std::vector<std::vector<float>> blocks;
    std::vector<InputTimes> times;
    std::vector<std::string> errors;
};

// Builds a two-channel F32 capturer at the given rate. Both callbacks hold seen by reference, so
// seen must outlive the capturer. Each block is copied out of the float view into its own vector.
std::shared_ptr<Capturer> capturer_for(Seen& seen, std::uint32_t rate = 48000) {
    CapturerInner inner;
    inner.params = {2, rate, BufferRequest::default_size()};
    inner.sample_type = SampleType::F32;
    inner.data_callback = [&seen](const InputData& d, const InputTimes& t) {
        auto s = d.as<float>();
        seen.blocks.emplace_back(s.begin(), s.end());
        seen.times.push_back(t);
    };
    inner.error_callback = [&seen](const BackendError& e) { seen.errors.push_back(e.description); };
    return Capturer::with(std::move(inner));
}

// A stream over a default display with the default configuration. It is never started and serves
// only as the stream argument to the handler.
std::shared_ptr<sc::Stream> idle_stream() {
    return sc::Stream::create(sc::ContentFilter(std::make_shared<const sc::Display>(), {}), sc::StreamConfiguration{});
}

// Takes one vector per channel buffer. The default time stamp has value 0 on a 48000 timescale, so
// its capture time is zero.
sc::SampleBuffer buffer(std::vector<std::vector<float>> channels, sc::Time pts = {0, 48000}) {
    return sc::SampleBuffer(std::move(channels), pts);
}

}  // namespace

TEST(Capturer, InterleavesTwoChannelBuffers) {
    Seen seen;
    auto c = capturer_for(seen);
    auto s = idle_stream();
    c->stream_did_output_sample_buffer(*s, buffer({{1, 2, 3}, {-1, -2, -3}}), sc::OutputType::Audio);
    ASSERT_EQ(seen.blocks.size(), 1u);
    EXPECT_EQ(seen.blocks[0], (std::vector<float>{1, -1, 2, -2, 3, -3}));

    // A smaller buffer after a larger one gives only its own samples; the scratch list keeps its length.
    c->stream_did_output_sample_buffer(*s, buffer({{5}, {6}}), sc::OutputType::Audio);
    ASSERT_EQ(seen.blocks.size(), 2u);
    EXPECT_EQ(seen.blocks[1], (std::vector<float>{5, 6}));
    // The scratch length stays at the 6 samples of the first buffer (3 frames times 2 channels);
    // the later, smaller buffer does not shrink it.
    EXPECT_EQ(c->scratch_len(), 6u);
    EXPECT_TRUE(seen.errors.empty());
}

TEST(Capturer, IgnoresScreenBuffersAndHandlesOddLists) {
    Seen seen;
    auto c = capturer_for(seen);
    auto s = idle_stream();
    // Screen output is dropped silently, with neither data nor an error.
    c->stream_did_output_sample_buffer(*s, buffer({{1}, {2}}), sc::OutputType::Screen);
    EXPECT_TRUE(seen.blocks.empty());
    EXPECT_TRUE(seen.errors.empty());

    // One buffer (mono): delivered on both channels, nothing read beyond it.
    c->stream_did_output_sample_buffer(*s, buffer({{0.5f, -0.25f}}), sc::OutputType::Audio);
    ASSERT_EQ(seen.blocks.size(), 1u);
    // Each mono sample is written twice, once for left and once for right.
    EXPECT_EQ(seen.blocks[0], (std::vector<float>{0.5f, 0.5f, -0.25f, -0.25f}));

    // Three buffers do not fit the two-buffer list: an error, no data, and the stream goes on.
    c->stream_did_output_sample_buffer(*s, buffer({{1}, {2}, {3}}), sc::OutputType::Audio);
    EXPECT_EQ(seen.blocks.size(), 1u);
    ASSERT_EQ(seen.errors.size(), 1u);
    // The test checks only that the error description contains this code, by substring.
    EXPECT_NE(seen.errors[0].find("-12737"), std::string::npos) << seen.errors[0];

    // Buffers of unequal length: the shorter one is not read past its end.
    c->stream_did_output_sample_buffer(*s, buffer({{1, 2, 3}, {9}}), sc::OutputType::Audio);
    ASSERT_EQ(seen.blocks.size(), 2u);
    // Frames where the shorter buffer has ended carry 0 for that channel, so the right channel
    // reads 9, 0, 0.
    EXPECT_EQ(seen.blocks[1], (std::vector<float>{1, 9, 2, 0, 3, 0}));
}

TEST(Capturer, TimeStamps) {
    Seen seen;
    auto c = capturer_for(seen);
    auto s = idle_stream();
    // Time stamp 1500 on timescale 1000 is 1.5 s, which gives the expected capture time of 1 s
    // plus 500,000,000 ns.
    c->stream_did_output_sample_buffer(*s, buffer({std::vector<float>(960), std::vector<float>(960)}, {1500, 1000}),
                                       sc::OutputType::Audio);
    ASSERT_EQ(seen.times.size(), 1u);
    EXPECT_EQ(seen.times[0].capture, (StreamTime{1, 500'000'000}));
    // callback = capture + 960 / 48000 s + the time spent in the handler
    const auto& cb = seen.times[0].callback;
    // The distance from capture to callback in nanoseconds. It is at least 20 ms, which is 960
    // frames at 48000 Hz, and the upper bound allows up to one second spent in the handler.
    std::int64_t ns = (cb.secs - 1) * 1'000'000'000 + (static_cast<std::int64_t>(cb.nanos) - 500'000'000);
    EXPECT_GE(ns, 20'000'000);
    EXPECT_LT(ns, 20'000'000 + 1'000'000'000);

    // A zero timescale does not stop the program.
    c->stream_did_output_sample_buffer(*s, buffer({{1}, {1}}, {123, 0}), sc::OutputType::Audio);
    EXPECT_EQ(seen.times.size(), 2u);
    // With timescale 0 the capture time falls back to zero instead of dividing.
    EXPECT_EQ(seen.times[1].capture, (StreamTime{0, 0}));
}

TEST(TimeStamps, Arithmetic) {
    EXPECT_EQ(capture_time({1500, 1000}), (StreamTime{1, 500'000'000}));
    // Negative times keep nanos non-negative, so -1.5 s becomes -2 s plus 0.5 s.
    EXPECT_EQ(capture_time({-1500, 1000}), (StreamTime{-2, 500'000'000}));
    EXPECT_EQ(capture_time({7, 0}), (StreamTime{0, 0}));
    // The largest value on timescale 1 gives the largest seconds count without overflowing.
    EXPECT_EQ(capture_time({std::numeric_limits<std::int64_t>::max(), 1}).secs,
              std::numeric_limits<std::int64_t>::max());
    // 960 frames at 48000 Hz is 0.02 s, and 96000 frames at 48000 Hz is exactly 2 s.
    EXPECT_EQ(frames_delay(960, 48000), (StreamTime{0, 20'000'000}));
    EXPECT_EQ(frames_delay(96000, 48000), (StreamTime{2, 0}));
    EXPECT_EQ(frames_delay(0, 0), (StreamTime{0, 0}));  // NaN saturates at 0
    // Nanos carry into seconds: 600 ms plus 500 ms gives 1.1 s, so one second is carried.
    EXPECT_EQ(add_times({1, 600'000'000}, {0, 500'000'000}, 0), (StreamTime{2, 100'000'000}));
    // Sums beyond the 64-bit seconds range saturate rather than wrap.
    auto big = add_times({std::numeric_limits<std::int64_t>::max(), 0}, frames_delay(1, 0), 0);
    EXPECT_EQ(big.secs, std::numeric_limits<std::int64_t>::max());
}

TEST(ScreenCaptureKitDevice, NameAndListing) {
    // The listing yields one device per display id in the given order, named after the id, and
    // then ends.
    ScopedDisplays displays({1, 4242});
    auto list = enumerate::Devices::create();
    ASSERT_TRUE(list);
    auto a = list->next();
    auto b = list->next();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(list->next());
    EXPECT_EQ(a->name(), "Display 1");
    EXPECT_EQ(b->name(), "Display 4242");
}

TEST(Completion, EndsEmptyWhenEverySenderIsDropped) {
    auto [tx, rx] = Completion<int>::channel();
    // The sender is moved into the thread and destroyed when the thread ends. The join makes sure
    // it is gone before recv runs.
    std::thread([t = std::move(tx)] { sleep_ms(20); }).join();
    EXPECT_FALSE(rx.recv());

    auto [tx2, rx2] = Completion<int>::channel();
    // The sender is copied into the thread, and the test expects recv to return the first message
    // sent.
    std::thread([t = tx2] {
        t.send(5);
        t.send(6);  // one message only
    }).join();
    EXPECT_EQ(rx2.recv(), 5);
}

TEST(ScreenCaptureKitStream, RefusesSampleTypesOtherThanF32) {
    Device d(std::make_shared<const sc::Display>());
    // The I16 request is refused before any callback is needed, so null callbacks are enough here.
    auto s = d.build_input_stream({2, 48000, {}}, SampleType::I16, nullptr, nullptr);
    EXPECT_FALSE(s);
}

TEST(ScreenCaptureKitStream, DeliversTheDefaultSinksSoundAndStopsOnDrop) {
    SKIP_WITHOUT_SOUND_SERVER();
    TempDir dir;
    auto tone = make_tone(dir.path(), 1000, 6, 2);
    Player player("speakers", tone);

    std::mutex m;
    std::vector<float> got;
    std::atomic<int> calls{0};
    // A copy of alive goes into the data callback. Its use count returning to 1 after the scope
    // shows that the dropped stream released the callback.
    auto alive = std::make_shared<int>(0);
    Device d(std::make_shared<const sc::Display>());
    {
        auto s = d.build_input_stream(
            {2, 48000, {}}, SampleType::F32,
            [&, alive](const InputData& data, const InputTimes&) {
                auto f = data.as<float>();
                std::lock_guard lock(m);
                got.insert(got.end(), f.begin(), f.end());
                ++calls;
            },
            [](const BackendError&) {});
        ASSERT_TRUE(s) << s.error().description;
        ASSERT_TRUE(s->play());
        EXPECT_TRUE(s->play());  // a second play sends nothing
        EXPECT_TRUE(s->playing());
        // One capture stream on the server, not two.
        EXPECT_EQ(run("test $(pactl list source-outputs | grep -c 'application.name = \"Tesmors\"') -eq 1"), 0);
        // Waits up to 6 s (60 times 100 ms) for at least 50 callbacks.
        for (int i = 0; i < 60 && calls < 50; ++i) sleep_ms(100);
    }
    // Dropped: the callback is released and nothing more arrives.
    EXPECT_EQ(alive.use_count(), 1);
    // After the drop the callback count must stay frozen for 200 ms.
    int after = calls.load();
    sleep_ms(200);
    EXPECT_EQ(calls.load(), after);

    std::lock_guard lock(m);
    // More than 4800 interleaved samples, that is more than 2400 frames or 50 ms at 48 kHz.
    ASSERT_GT(got.size(), 4800u);
    std::vector<double> left, right;
    // Splits the interleaved data: even indices go to left and odd indices to right.
    for (std::size_t i = 0; i + 1 < got.size(); i += 2) {
        left.push_back(got[i]);
        right.push_back(got[i + 1]);
    }
    // Each channel's audible part must be mostly the 1000 Hz tone, measured at 48000 Hz.
    EXPECT_GT(tone_share(audible_part(left), 48000, 1000), 0.8);
    EXPECT_GT(tone_share(audible_part(right), 48000, 1000), 0.8);
}
