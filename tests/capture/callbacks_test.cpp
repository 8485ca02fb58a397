// The four data callbacks and the error callback.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "capture/callbacks.hpp"
#include "capture/capture_support.hpp"

using namespace tesmors::audio;
using namespace capture_test;

namespace {

// Each test writes to a fresh 16-bit integer WAV at 48000 Hz in its own folder; the flag starts
// set, so the callbacks write until a test clears it.
struct Target {
    TempDir dir;
    fs::path path = dir / "out.wav";
    CaptureFlag flag = std::make_shared<std::atomic<bool>>(true);
    SharedWavWriter writer;
    explicit Target(std::uint16_t channels = 1) {
        auto w = WavWriter::create(path, {channels, 48000, 16, WavSampleFormat::Int});
        EXPECT_TRUE(w);
        writer = std::make_shared<LockedWavWriter>(std::move(*w));
    }
    // Drops the test's handle: the file is complete once the callback is gone too.
    Wav close() {
        writer.reset();
        return read_wav(path);
    }
};

template <class T>
void deliver(const DataCallback& cb, const std::vector<T>& samples) {
    // Tags the block with the sample type of T and gives it no capture times.
    cb(InputData(samples.data(), samples.size(), tesmors::platform::audio::sample_type_of<T>()), InputTimes{});
}

}  // namespace

TEST(MicDataCallback, WritesEverySampleAsDelivered) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Target t(2);
    {
        auto f32 = mic_data_callback<float>(t.flag, t.writer);
        auto i16 = mic_data_callback<std::int16_t>(t.flag, t.writer);
        deliver(f32, std::vector<float>{1.0f, -1.0f, 0.5f, -0.5f, 1.5f, -1.5f, 0.0f, nan});
        deliver(i16, std::vector<std::int16_t>{32767, -32768, 16384, 1, 0, -1});
    }
    Wav w = t.close();
    // Floats are expected scaled by 32767 and clamped to the 16-bit range, so −1.0 gives −32767
    // but −1.5 and NaN give −32768; 16-bit input is expected as if divided by 32768 and scaled the
    // same way, so 32767 becomes 32766 and −32768 becomes −32767.
    EXPECT_EQ(w.samples, (std::vector<std::int16_t>{32767, -32767, 16384, -16384, 32767, -32768, 0, -32768,  //
                                                    32766, -32767, 16384, 1, 0, -1}));
}

TEST(MicDataCallback, ClearFlagWritesNothingAndDoesNotLock) {
    Target t;
    auto cb = mic_data_callback<float>(t.flag, t.writer);
    t.flag->store(false);
    // The writer is locked by the test: a callback that took the lock would hang here.
    std::unique_lock held(t.writer->mutex);
    deliver(cb, std::vector<float>(480, 0.25f));
    held.unlock();
    t.flag->store(true);
    // Once the flag is set again a single sample gets through: 0.25 × 32767 = 8191.75 rounds to
    // 8192, the only sample the file holds.
    deliver(cb, std::vector<float>{0.25f});
    // Drops the callback's reference to the writer, so close() sees the finished file.
    cb = nullptr;
    EXPECT_EQ(t.close().samples, std::vector<std::int16_t>{8192});
}

TEST(MicDataCallback, IgnoresBlocksOfAnotherSampleType) {
    Target t;
    auto cb = mic_data_callback<std::int16_t>(t.flag, t.writer);
    // A float block handed to a 16-bit callback is dropped whole, not reinterpreted.
    deliver(cb, std::vector<float>{0.5f});
    cb = nullptr;
    EXPECT_TRUE(t.close().samples.empty());
}

TEST(SystemDataCallback, DownMixesToMonoBeforeWriting) {
    Target t;
    {
        auto f32 = system_data_callback<float>(t.flag, t.writer, 2);
        // The first frame is expected as 0.75, not 1.0: the 1.5 counts as 1.0 before it is
        // averaged with 0.5.
        deliver(f32, std::vector<float>{1.5f, 0.5f, -0.5f, -0.5f, 0.2f});  // trailing partial frame dropped
        auto i16 = system_data_callback<std::int16_t>(t.flag, t.writer, 2);
        deliver(i16, std::vector<std::int16_t>{32767, 32767, -32768, 0, 16384, 16384});
        // With one channel each sample passes as it is, so −1.0 gives −32767.
        auto mono = system_data_callback<float>(t.flag, t.writer, 1);
        deliver(mono, std::vector<float>{0.5f, -1.0f});
    }
    Wav w = t.close();
    // 0.75 → 24575; −0.5 → −16384; (32767/32768) → 32766; (−1 + 0)/2 → −16384; 0.5 → 16384
    EXPECT_EQ(w.samples, (std::vector<std::int16_t>{24575, -16384, 32766, -16384, 16384, 16384, -32767}));
}

TEST(SystemDataCallback, ClearFlagWritesNothing) {
    Target t;
    auto cb = system_data_callback<std::int16_t>(t.flag, t.writer, 2);
    t.flag->store(false);
    std::unique_lock held(t.writer->mutex);
    // 960 samples arrive while the test holds the lock: with the flag clear the callback must
    // return without touching the writer.
    deliver(cb, std::vector<std::int16_t>(960, 100));
    held.unlock();
    cb = nullptr;
    EXPECT_TRUE(t.close().samples.empty());
}

TEST(DataCallbacks, AFailingFileIsReportedOnceNotPerSampleAndCaptureGoesOn) {
    if (!fs::exists("/dev/full")) GTEST_SKIP();
    struct Case {
        const char* what;
        std::function<DataCallback(CaptureFlag, SharedWavWriter)> make;
        std::function<void(const DataCallback&)> deliver_one;
    } cases[] = {
        {"mic f32", [](CaptureFlag f, SharedWavWriter w) { return mic_data_callback<float>(f, w); },
         [](const DataCallback& cb) { deliver(cb, std::vector<float>(4074 + 3, 0.1f)); }},
        {"mic i16", [](CaptureFlag f, SharedWavWriter w) { return mic_data_callback<std::int16_t>(f, w); },
         [](const DataCallback& cb) { deliver(cb, std::vector<std::int16_t>(4074 + 3, 100)); }},
        {"sys f32", [](CaptureFlag f, SharedWavWriter w) { return system_data_callback<float>(f, w, 2); },
         [](const DataCallback& cb) { deliver(cb, std::vector<float>(2 * (4074 + 3), 0.1f)); }},
    };
    // The stereo case hands 2 × 4077 samples, so after down-mixing it writes the same 4077 frames
    // as the mono cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto w = WavWriter::create("/dev/full", {1, 8000, 16, WavSampleFormat::Int});
        ASSERT_TRUE(w);
        auto writer = std::make_shared<LockedWavWriter>(std::move(*w));
        auto flag = std::make_shared<std::atomic<bool>>(true);
        auto cb = c.make(flag, writer);
        Printed printed;
        // The first buffer overflows the writer's 8 KiB into the full device; the later ones
        // fail as a whole. One line says so.
        for (int i = 0; i < 50; ++i) c.deliver_one(cb);
        auto lines = printed.err_lines();
        ASSERT_EQ(lines.size(), 1u);
        // rfind from position 0 tests that the line starts with the prefix.
        EXPECT_EQ(lines[0].rfind("Error writing sample: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("No space left on device"), std::string::npos) << lines[0];
        // 8 KiB is 8192 bytes; less a 44-byte header that leaves 8148, which is 4074 16-bit
        // samples, so the 3 samples past that in each block force the first flush.
        EXPECT_EQ(writer->writer->data_bytes(), 4074u * 2);  // what the buffer took before the first flush
    }
}

TEST(StreamErrorCallback, PrintsTheErrorText) {
    auto cb = stream_error_callback();
    Printed printed;
    // One callback serves both a kind-only error and a backend error; each becomes one line on
    // standard error and nothing goes to standard output.
    cb(AudioError(AudioError::Kind::DeviceNotAvailable));
    cb(AudioError::backend("Connection terminated"));
    EXPECT_EQ(printed.err(),
              "An error occurred on stream: The requested device is no longer available. For example, it has been "
              "unplugged.\n"
              "An error occurred on stream: A backend-specific error has occurred: Connection terminated\n");
    EXPECT_EQ(printed.out(), "");
}
