// A sustained capture of both tracks on the test sound server, as a meeting records them: the
// microphone (default input device) and the system sound (the device the system-audio choice
// picks), each through its real data callback into a WAV file. Reports per track the buffers,
// lost audio (delivered frames against the wall clock) and late buffers (delivered more than
// 50 ms behind the track's own sample clock, against its best moment), and the CPU share.
//   scripts/with-test-env.sh build/bench/capture_sustained_bench [seconds=600] [folder]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/callbacks.hpp"
#include "capture/device_choice.hpp"
#include "capture/host.hpp"
#include "common/print.hpp"

using namespace tesmors::audio;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Per-track bookkeeping shared by the stream's callback thread (through wrap) and the main thread
// (through report), with the mutex guarding the vectors and the count. rate and channels must be
// set before the stream runs, because wrap divides by channels and report divides by rate.
struct Track {
    const char* name;
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::mutex mutex;
    std::vector<double> arrival;  // seconds since the run's start, per buffer
    // Holds the running frame count just before each buffer, parallel to arrival. Buffer i
    // therefore starts at frames_before[i] / rate seconds on the track's own sample clock.
    std::vector<std::uint64_t> frames_before;
    std::uint64_t frames = 0;
    // Error callbacks increment this outside the mutex, which is why it is atomic.
    std::atomic<long> errors{0};

    // Records the arrival time and frame count of each buffer under the lock, then hands the
    // buffer to the real callback. The lock is released before inner runs, so the bookkeeping
    // never holds it during the write.
    DataCallback wrap(DataCallback inner, Clock::time_point t0) {
        return [this, inner = std::move(inner), t0](const InputData& d, const InputTimes& t) {
            double now = std::chrono::duration<double>(Clock::now() - t0).count();
            {
                std::lock_guard lock(mutex);
                arrival.push_back(now);
                frames_before.push_back(frames);
                // d.len() counts samples over all channels, so dividing gives frames; for example,
                // 960 stereo samples are 480 frames.
                frames += d.len() / channels;
            }
            inner(d, t);
        };
    }

    void report(double wall_end) {
        std::lock_guard lock(mutex);
        if (arrival.empty()) {
            std::printf("%-6s no buffer delivered\n", name);
            return;
        }
        // Lateness of each buffer against the sample clock started at the first buffer.
        std::vector<double> lateness(arrival.size());
        // Lateness is the wall time since the first buffer minus the audio time delivered before
        // this buffer. For example, at 48 kHz a buffer arriving 1.02 s after the first, with 48000
        // frames before it, is 0.02 s late.
        for (std::size_t i = 0; i < arrival.size(); ++i)
            lateness[i] = arrival[i] - arrival[0] - static_cast<double>(frames_before[i]) / rate;
        // Subtracting the smallest lateness measures every buffer against the track's best moment.
        // A constant offset, or a first buffer that came early, then does not count as late.
        double best = *std::min_element(lateness.begin(), lateness.end());
        long late = 0;
        double worst = 0;
        std::vector<double> gaps;
        for (std::size_t i = 0; i < lateness.size(); ++i) {
            double l = lateness[i] - best;
            worst = std::max(worst, l);
            if (l > 0.050) ++late;
            // The gaps between consecutive arrivals number one fewer than the buffers.
            if (i) gaps.push_back(arrival[i] - arrival[i - 1]);
        }
        std::sort(gaps.begin(), gaps.end());
        // The expected count is what the nominal rate yields over the span from the first buffer
        // to the end. For example, 600 s at 48 kHz expects 28 800 000 frames, and 28 790 000
        // delivered gives 10 000 lost. The result is clamped at zero.
        double span = wall_end - arrival[0];
        double expected = span * rate;
        double lost = std::max(0.0, expected - static_cast<double>(frames));
        // The mean frames per buffer are used to express the lost frames as a number of buffers.
        double buffer_frames = static_cast<double>(frames) / static_cast<double>(arrival.size());
        // The percentiles are picked by index into the sorted gaps: the median is at size/2 and
        // p99 at size*99/100.
        std::printf(
            "%-6s %u Hz x%u: %zu buffers (~%.0f frames), %.1f s delivered over %.1f s; lost %.0f frames "
            "(%.3f%%, %.1f buffers); late buffers (>50 ms) %ld, worst lateness %.1f ms; gap p50 %.1f ms p99 %.1f "
            "ms max %.1f ms; stream errors %ld\n",
            name, rate, channels, arrival.size(), buffer_frames, frames / static_cast<double>(rate), span, lost,
            100.0 * lost / expected, lost / buffer_frames, late, worst * 1000, gaps[gaps.size() / 2] * 1000,
            gaps[gaps.size() * 99 / 100] * 1000, gaps.back() * 1000, errors.load());
    }
};

// Plays a file into a sink over and over, in its own process group (stopped by its id).
pid_t loop_player(const std::string& sink, const std::string& file) {
    pid_t pid = fork();
    if (pid == 0) {
        // The child becomes the leader of its own process group, so stop_player can signal the
        // shell and its running paplay together.
        setpgid(0, 0);
        // The loop restarts paplay each time the file ends. A failing paplay ends the shell
        // instead of restarting it forever.
        std::string loop = "while :; do paplay -d '" + sink + "' '" + file + "' || exit 1; done";
        execl("/bin/sh", "sh", "-c", loop.c_str(), static_cast<char*>(nullptr));
        // This line is reached only if execl fails; _exit leaves the process without running exit
        // handlers or flushing stdio buffers copied from the parent.
        _exit(127);
    }
    return pid;
}

void stop_player(pid_t pid) {
    if (pid <= 0) return;
    // The negative pid sends the signal to the whole group, and waitpid then reaps the shell.
    kill(-pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Returns the user plus system CPU time of the whole process, so the stream threads are counted as
// well as main.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    const char* tmp = std::getenv("TESMORS_TEST_TMP");
    fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::path(tmp ? tmp : "/tmp") / "capture-sustained";
    fs::create_directories(dir);
    if (!std::getenv("PULSE_SERVER")) std::fprintf(stderr, "warning: PULSE_SERVER is not set\n");

    // Tones in both tracks, repeated for the whole run.
    std::string mic_tone = (dir / "mic-tone.wav").string(), sys_tone = (dir / "sys-tone.wav").string();
    // sox writes 30 s tones: a mono 440 Hz tone for the microphone and a stereo 1 kHz tone for the
    // system sound. The players loop them, so a run may be much longer than 30 s.
    std::system(("sox -q -n -r 48000 -c 1 -b 16 " + mic_tone + " synth 30 sine 440 vol 0.5").c_str());
    std::system(("sox -q -n -r 48000 -c 2 -b 16 " + sys_tone + " synth 30 sine 1000 vol 0.5").c_str());
    // The players start before the streams, so the tone is already playing when capture begins.
    pid_t p1 = loop_player("micfeed", mic_tone);
    pid_t p2 = loop_player("speakers", sys_tone);

    // t0 is taken before device setup. Arrival times and the end passed to report both count from
    // it, so the two use one clock.
    auto t0 = Clock::now();
    // Track holds a mutex and an atomic, so it is initialised in place with only its name. rate
    // and channels are filled in below, before any stream exists.
    Track mic{"mic"}, sys{"system"};

    auto mic_dev = default_host().default_input_device();
    if (!mic_dev) return std::fprintf(stderr, "no input device\n"), 1;
    auto mic_cfg = mic_dev->default_input_config();
    auto chosen = get_system_audio_device();
    if (!mic_cfg || !chosen) return std::fprintf(stderr, "no devices\n"), 1;
    mic.rate = mic_cfg->sample_rate;
    mic.channels = mic_cfg->channels;
    sys.rate = chosen->config.sample_rate;
    sys.channels = chosen->config.channels;

    auto flag = std::make_shared<std::atomic<bool>>(true);
    auto mic_w = WavWriter::create(dir / "mic.wav", {mic.channels, mic.rate, 16, WavSampleFormat::Int});
    // The system track is written as one channel. Its callback is told the source channel count
    // through sys.channels.
    auto sys_w = WavWriter::create(dir / "sys.wav", {1, sys.rate, 16, WavSampleFormat::Int});
    if (!mic_w || !sys_w) return std::fprintf(stderr, "cannot create files in %s\n", dir.c_str()), 1;
    auto mic_writer = std::make_shared<LockedWavWriter>(std::move(*mic_w));
    auto sys_writer = std::make_shared<LockedWavWriter>(std::move(*sys_w));

    // The callback's sample type follows the device format: I16 gets the 16-bit callback, and
    // every other format gets the float one.
    auto mic_cb = mic_cfg->sample_format == SampleType::I16 ? mic_data_callback<std::int16_t>(flag, mic_writer)
                                                            : mic_data_callback<float>(flag, mic_writer);
    auto sys_cb = chosen->config.sample_format == SampleType::I16
                      ? system_data_callback<std::int16_t>(flag, sys_writer, sys.channels)
                      : system_data_callback<float>(flag, sys_writer, sys.channels);
    // The error handlers capture mic and sys by reference. This holds because both streams are
    // destroyed below, before main returns.
    auto mic_stream =
        mic_dev->build_input_stream({mic.channels, mic.rate, BufferRequest::default_size()}, mic_cfg->sample_format,
                                    mic.wrap(std::move(mic_cb), t0), [&](const AudioError&) { ++mic.errors; });
    auto sys_stream = chosen->device.build_input_stream({sys.channels, sys.rate, BufferRequest::default_size()},
                                                        chosen->config.sample_format, sys.wrap(std::move(sys_cb), t0),
                                                        [&](const AudioError&) { ++sys.errors; });
    if (!mic_stream || !sys_stream) return std::fprintf(stderr, "cannot build streams\n"), 1;
    // These resets drop main's own references to the writers, so main no longer keeps them alive.
    mic_writer.reset();
    sys_writer.reset();
    if (!mic_stream->play() || !sys_stream->play()) return std::fprintf(stderr, "cannot start streams\n"), 1;

    // CPU and wall time are measured only from after both streams start playing, so setup is not
    // counted.
    double cpu0 = cpu_seconds();
    auto started = Clock::now();
    std::printf("capturing %d s: mic %s, system %s\n", seconds, mic_dev->name()->c_str(),
                chosen->device.name()->c_str());
    std::fflush(stdout);
    // The main thread only sleeps, in 200 ms steps, so nearly all of the measured CPU comes from
    // capture.
    while (Clock::now() - started < std::chrono::seconds(seconds))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double cpu = cpu_seconds() - cpu0;
    double wall = std::chrono::duration<double>(Clock::now() - started).count();
    double end = std::chrono::duration<double>(Clock::now() - t0).count();

    // Moving the streams into optionals and resetting them destroys both streams at this point,
    // before the players stop and before the tracks are reported.
    std::optional<Stream> drop_mic(std::move(*mic_stream)), drop_sys(std::move(*sys_stream));
    drop_mic.reset();
    drop_sys.reset();
    stop_player(p1);
    stop_player(p2);

    mic.report(end);
    sys.report(end);
    std::printf("CPU: %.2f s over %.1f s = %.3f%% of one core\n", cpu, wall, 100.0 * cpu / wall);
    // The file sizes are read after the streams are gone.
    std::printf("files: mic.wav %ju bytes, sys.wav %ju bytes in %s\n",
                static_cast<std::uintmax_t>(fs::file_size(dir / "mic.wav")),
                static_cast<std::uintmax_t>(fs::file_size(dir / "sys.wav")), dir.c_str());
    return 0;
}
