// Cost of the recorders' data callbacks per delivered sample. Run under callgrind (see
// bench/capture_callgrind.sh): only the measured loop is collected.
//   capture_callbacks_bench <case> <buffers>
// cases: mic-f32 (stereo), mic-i16 (stereo), sys-f32 (stereo in, mono out), sys-i16,
//        sck (the ScreenCaptureKit capturer's interleave in front of sys-f32)
// floors: copy (the delivered 16-bit buffer appended to the writer as it is),
//         mix (one pass averaging each stereo frame of floats into a mono float)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <valgrind/callgrind.h>

#include "capture/callbacks.hpp"
#include "capture/screencapture/screencapturekit.hpp"

using namespace tesmors::audio;

namespace {

constexpr std::size_t kFrames = 480;  // 10 ms at 48 kHz, as the test server delivers
constexpr std::uint16_t kChannels = 2;

template <class T>
std::vector<T> block() {
    std::vector<T> v(kFrames * kChannels);
    for (std::size_t i = 0; i < v.size(); ++i) {
        if constexpr (std::is_same_v<T, float>)
            v[i] = static_cast<float>((i % 200) / 100.0 - 1.0) * 0.7f;
        else
            v[i] = static_cast<std::int16_t>((i * 331) % 60000 - 30000);
    }
    return v;
}

template <class T>
__attribute__((noinline)) void measure(const DataCallback& cb, const std::vector<T>& data, long buffers) {
    InputData d(data.data(), data.size(), tesmors::platform::audio::sample_type_of<T>());
    CALLGRIND_TOGGLE_COLLECT;
    for (long i = 0; i < buffers; ++i) cb(d, InputTimes{});
    CALLGRIND_TOGGLE_COLLECT;
}

__attribute__((noinline)) void measure_sck(screencapturekit::Capturer& c, tesmors::platform::screencapture::Stream& s,
                                           const tesmors::platform::screencapture::SampleBuffer& b, long buffers) {
    CALLGRIND_TOGGLE_COLLECT;
    for (long i = 0; i < buffers; ++i)
        c.stream_did_output_sample_buffer(s, b, tesmors::platform::screencapture::OutputType::Audio);
    CALLGRIND_TOGGLE_COLLECT;
}

// The least a callback could do: append the delivered bytes.
__attribute__((noinline)) void measure_copy(LockedWavWriter& w, const std::vector<std::int16_t>& data, long buffers) {
    CALLGRIND_TOGGLE_COLLECT;
    for (long i = 0; i < buffers; ++i) {
        std::lock_guard lock(w.mutex);
        std::size_t taken = 0;
        (void)w.writer->write_samples(data, taken);
    }
    CALLGRIND_TOGGLE_COLLECT;
}

// The least a down-mix could do: one pass, no limits, no conversion.
__attribute__((noinline)) void measure_mix(const std::vector<float>& data, std::vector<float>& out, long buffers) {
    CALLGRIND_TOGGLE_COLLECT;
    for (long i = 0; i < buffers; ++i) {
        const float* __restrict in = data.data();
        float* __restrict o = out.data();
        for (std::size_t f = 0; f < kFrames; ++f) o[f] = (in[2 * f] + in[2 * f + 1]) * 0.5f;
        asm volatile("" : : "r"(o) : "memory");
    }
    CALLGRIND_TOGGLE_COLLECT;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s mic-f32|mic-i16|sys-f32|sys-i16|sck|copy|mix <buffers> [file]\n", argv[0]);
        return 2;
    }
    std::string which = argv[1];
    long buffers = std::atol(argv[2]);
    std::string path = argc > 3 ? argv[3] : "/tmp/capture-bench.wav";
    bool mic = which.rfind("mic", 0) == 0 || which == "copy";
    auto w =
        WavWriter::create(path, {static_cast<std::uint16_t>(mic ? kChannels : 1), 48000, 16, WavSampleFormat::Int});
    if (!w) {
        std::fprintf(stderr, "%s\n", w.error().chain().c_str());
        return 1;
    }
    auto writer = std::make_shared<LockedWavWriter>(std::move(*w));
    auto flag = std::make_shared<std::atomic<bool>>(true);

    if (which == "mic-f32")
        measure(mic_data_callback<float>(flag, writer), block<float>(), buffers);
    else if (which == "mic-i16")
        measure(mic_data_callback<std::int16_t>(flag, writer), block<std::int16_t>(), buffers);
    else if (which == "sys-f32")
        measure(system_data_callback<float>(flag, writer, kChannels), block<float>(), buffers);
    else if (which == "sys-i16")
        measure(system_data_callback<std::int16_t>(flag, writer, kChannels), block<std::int16_t>(), buffers);
    else if (which == "copy")
        measure_copy(*writer, block<std::int16_t>(), buffers);
    else if (which == "mix") {
        std::vector<float> out(kFrames);
        measure_mix(block<float>(), out, buffers);
    } else if (which == "sck") {
        namespace sc = tesmors::platform::screencapture;
        screencapturekit::CapturerInner inner;
        inner.params = {kChannels, 48000, BufferRequest::default_size()};
        inner.data_callback = system_data_callback<float>(flag, writer, kChannels);
        auto capturer = screencapturekit::Capturer::with(std::move(inner));
        auto stream =
            sc::Stream::create(sc::ContentFilter(std::make_shared<const sc::Display>(), {}), sc::StreamConfiguration{});
        auto all = block<float>();
        std::vector<float> left(kFrames), right(kFrames);
        for (std::size_t k = 0; k < kFrames; ++k) {
            left[k] = all[2 * k];
            right[k] = all[2 * k + 1];
        }
        sc::SampleBuffer b({left, right}, {0, 48000});
        measure_sck(*capturer, *stream, b, buffers);
    } else {
        std::fprintf(stderr, "unknown case %s\n", which.c_str());
        return 2;
    }
    std::printf("%s: %ld buffers of %zu frames x %u channels\n", which.c_str(), buffers, kFrames, kChannels);
    return 0;
}
