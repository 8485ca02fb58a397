/*
 * Gives the capture tests what they share: reading WAV files back sample by sample, temporary
 * folders, and a Goertzel measure of how much of a signal one tone holds. It also controls the
 * PulseAudio server that PULSE_SERVER names, playing files into it and stopping and resuming its
 * process. Fakes stand in for the audio device layer and for the screen-capture display listing:
 * ScopedLayer installs a FakeLayer as the system layer and ScopedDisplays installs a content
 * source, each for its scope. FakeStream lets a test push blocks into the callbacks a recorder
 * handed to the layer, while Printed catches what is printed.
 */
#pragma once
// Helpers of the capture tests: reading back WAV files, finding a tone in samples, driving the
// test sound server, and stand-in device layers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/layer.hpp"
#include "platform/screencapture/screencapture.hpp"

namespace capture_test {

namespace fs = std::filesystem;
namespace pa = tesmors::platform::audio;
namespace scl = tesmors::platform::screencapture;

// ---- files ---------------------------------------------------------------------------------

inline std::vector<unsigned char> read_bytes(const fs::path& p) {
    // A file that cannot be opened yields an empty vector, which read_wav then reports as not a
    // WAV file.
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Little-endian: the bytes 0x10 0x27 0x00 0x00 give 10000.
inline std::uint32_t u32_at(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline std::uint16_t u16_at(const std::vector<unsigned char>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Header fields as the file states them, next to what it actually holds, so a test can check that
// the sizes were written back after recording.
struct Wav {
    std::uint16_t format_tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
    std::uint32_t riff_size = 0;
    std::uint32_t data_size = 0;  // as the header says
    std::size_t header_len = 0;
    std::vector<std::int16_t> samples;  // what the file holds after the header
};

// Reads a file the recorders wrote (fmt chunk, then data chunk).
inline Wav read_wav(const fs::path& p) {
    auto b = read_bytes(p);
    Wav w;
    // 44 bytes is the shortest header with a 16-byte fmt chunk; anything shorter, or without RIFF
    // at 0 and WAVE at 8, is a test failure and an empty Wav.
    if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        ADD_FAILURE() << p << " is not a RIFF WAVE file (" << b.size() << " bytes)";
        return w;
    }
    w.riff_size = u32_at(b, 4);
    std::uint32_t fmt_len = u32_at(b, 16);
    w.format_tag = u16_at(b, 20);
    w.channels = u16_at(b, 22);
    w.rate = u32_at(b, 24);
    w.bits = u16_at(b, 34);
    // The fmt body starts at 20, so the data chunk header sits at 20 + fmt_len: 36 for the usual
    // 16, giving header_len 44.
    std::size_t data_at = 20 + fmt_len;
    if (b.size() < data_at + 8 || std::memcmp(b.data() + data_at, "data", 4) != 0) {
        ADD_FAILURE() << p << " has no data chunk after fmt";
        return w;
    }
    w.data_size = u32_at(b, data_at + 4);
    w.header_len = data_at + 8;
    // Samples come from the bytes actually in the file, not from data_size; a trailing odd byte is
    // left out.
    for (std::size_t i = w.header_len; i + 1 < b.size(); i += 2)
        w.samples.push_back(static_cast<std::int16_t>(u16_at(b, i)));
    return w;
}

// A fresh folder below the test's temporary area, removed at the end.
class TempDir {
public:
    TempDir() {
        // TESMORS_TEST_TMP, when set, replaces the system temporary folder as the place for the
        // new folder.
        const char* base = std::getenv("TESMORS_TEST_TMP");
        fs::path root = base ? fs::path(base) : fs::temp_directory_path();
        std::string tmpl = (root / "capture-XXXXXX").string();
        char* made = mkdtemp(tmpl.data());
        path_ = made ? fs::path(made) : root;
    }
    ~TempDir() {
        std::error_code ec;
        // Owner permissions are added back first, so a folder whose rights a test took away can
        // still be emptied; errors go to ec, so the destructor never throws.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// ---- tones ---------------------------------------------------------------------------------

// Power of one frequency relative to the signal's total power (Goertzel), 0..1 for a pure tone
// near 1.
inline double tone_share(const std::vector<double>& x, double rate, double freq) {
    if (x.empty()) return 0;
    // c = 2cos(w) drives the Goertzel recurrence s0 = v + c·s1 − s2 for the bin at freq.
    double w = 2 * M_PI * freq / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0, energy = 0;
    for (double v : x) {
        double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += v * v;
    }
    // Squared magnitude of that frequency bin. For a sine of amplitude A over N samples it is
    // about (A·N/2)², and the energy about A²·N/2, so 2·power/(energy·N) comes to about 1.
    double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    // All-zero input returns 0 instead of dividing by zero.
    if (energy <= 0) return 0;
    return 2 * power / (energy * static_cast<double>(x.size()));
}

inline double rms(const std::vector<double>& x) {
    double e = 0;
    for (double v : x) e += v * v;
    return x.empty() ? 0 : std::sqrt(e / static_cast<double>(x.size()));
}

// One channel of interleaved 16-bit samples, as −1..1.
inline std::vector<double> channel_of(const std::vector<std::int16_t>& s, unsigned channels, unsigned c) {
    std::vector<double> out;
    // Samples are divided by 32768, so −32768 maps to exactly −1.0; with channels 2 and c 1 the
    // indexes taken are 1, 3, 5 and so on.
    for (std::size_t i = c; i < s.size(); i += channels) out.push_back(s[i] / 32768.0);
    return out;
}

// The longest run of non-silent samples is what carries the tone; silence before it (the
// server's start-up) would only dilute the measurement.
inline std::vector<double> audible_part(const std::vector<double>& x, double threshold = 0.01) {
    // Only leading and trailing samples under the threshold are dropped; quieter stretches in
    // between stay. The default 0.01 is about 328 on the 16-bit scale, and an all-quiet input
    // gives an empty vector.
    std::size_t first = 0, last = x.size();
    while (first < x.size() && std::fabs(x[first]) < threshold) ++first;
    while (last > first && std::fabs(x[last - 1]) < threshold) --last;
    return {x.begin() + static_cast<std::ptrdiff_t>(first), x.begin() + static_cast<std::ptrdiff_t>(last)};
}

// ---- the test sound server -----------------------------------------------------------------

inline bool have_sound_server() { return std::getenv("PULSE_SERVER") != nullptr; }

// Expands to an if statement used as a statement at the top of a test; the test is skipped, not
// failed, when no test server is set.
#define SKIP_WITHOUT_SOUND_SERVER()           \
    if (!::capture_test::have_sound_server()) \
    GTEST_SKIP() << "PULSE_SERVER is not set (run under scripts/with-test-env.sh)"

inline int run(const std::string& cmd) {
    int rc = std::system(cmd.c_str());
    // The command's exit code, or −1 when it did not end normally, for example when a signal
    // killed it.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline std::string capture_output(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// A sine tone file made with sox.
inline fs::path make_tone(const fs::path& dir, double freq, double seconds, unsigned channels = 1,
                          unsigned rate = 48000, double volume = 0.5) {
    // The name holds the integer part of freq and the channel count, so 440.5 Hz in two channels
    // is written as tone-440-2.wav, and tones that share both overwrite each other in one folder.
    fs::path p = dir / ("tone-" + std::to_string(static_cast<int>(freq)) + "-" + std::to_string(channels) + ".wav");
    std::string cmd = "sox -q -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 '" +
                      p.string() + "' synth " + std::to_string(seconds) + " sine " + std::to_string(freq) + " vol " +
                      std::to_string(volume);
    EXPECT_EQ(run(cmd), 0) << cmd;
    return p;
}

// Plays a file into a sink in the background; stopped when dropped.
class Player {
public:
    Player(const std::string& sink, const fs::path& file) {
        pid_ = fork();
        if (pid_ == 0) {
            // Only the child reaches this; 127 is its exit status when paplay could not be
            // started.
            execlp("paplay", "paplay", "-d", sink.c_str(), file.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Player() { stop(); }
    // Waits for playback to end on its own, then forgets the process so the destructor sends no
    // signal.
    void wait() {
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    void stop() {
        if (pid_ > 0) {
            // The child is reaped after SIGTERM so no zombie is left; a pid_ of −1 (already
            // waited, or a failed fork) makes stop do nothing.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

inline void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The test sound server's process: the pulseaudio whose socket PULSE_SERVER names (other test
// environments on the machine run servers of their own). -1 when there is none.
inline pid_t sound_server_pid() {
    const char* server = std::getenv("PULSE_SERVER");
    if (!server) return -1;
    std::string socket = server;
    // A server given as unix:<path> is matched by the path alone, against "socket=<path>" in the
    // process's arguments.
    if (socket.rfind("unix:", 0) == 0) socket.erase(0, 5);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream f(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // cmdline separates arguments with NUL bytes, so the text up to the first NUL is the
        // program path.
        const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
        if (fs::path(argv0).filename() == "pulseaudio" && cmdline.find("socket=" + socket) != std::string::npos)
            return static_cast<pid_t>(std::stol(name));
    }
    return -1;
}

// Stops the test sound server (SIGSTOP) for the scope, as a hung or starved server stands
// still; resume() lets it go on earlier.
class StalledServer {
public:
    StalledServer() : pid_(sound_server_pid()) {
        // A failed SIGSTOP leaves pid_ at −1, so stalled() reports false and the test can skip.
        if (pid_ > 0 && kill(pid_, SIGSTOP) != 0) pid_ = -1;
    }
    ~StalledServer() { resume(); }
    StalledServer(const StalledServer&) = delete;
    StalledServer& operator=(const StalledServer&) = delete;
    bool stalled() const { return pid_ > 0; }
    // Sends SIGCONT at most once: pid_ is cleared, so the destructor after an explicit resume does
    // nothing.
    void resume() {
        if (pid_ > 0) kill(pid_, SIGCONT);
        pid_ = -1;
    }

private:
    pid_t pid_;
};

// ---- stand-in device layer -----------------------------------------------------------------

struct FakeDevice {
    std::string name;
    bool name_fails = false;
    std::vector<pa::DeviceConfigRange> inputs;
    std::vector<pa::DeviceConfigRange> outputs;
    bool ranges_fail = false;
    std::optional<pa::DeviceConfig> default_input;  // none: stream type not supported
    std::optional<pa::DeviceConfig> default_output;
    // build_error is returned by build_input_stream before any stream exists; play_error comes
    // only from play() on a built stream.
    std::optional<pa::AudioError> build_error;
    std::optional<pa::AudioError> play_error;
    // Streams whose blocks carry capture times on the monotonic clock, as the real hosts'.
    bool keeps_time = false;
    std::chrono::milliseconds open_time{0};  // how long building a stream takes
};

inline pa::DeviceConfigRange range(std::uint16_t ch, std::uint32_t rate, pa::SampleType t = pa::SampleType::F32) {
    // The minimum and maximum rate are both `rate`, so each range offers one rate; the buffer size
    // is unknown.
    return {ch, rate, rate, pa::BufferRange::unknown(), t};
}
inline pa::DeviceConfig config(std::uint16_t ch, std::uint32_t rate, pa::SampleType t = pa::SampleType::F32) {
    return {ch, rate, pa::BufferRange::unknown(), t};
}

// An input device with one range equal to its default configuration.
inline FakeDevice input_device(std::string name, std::uint16_t ch, std::uint32_t rate,
                               pa::SampleType t = pa::SampleType::F32) {
    FakeDevice d;
    d.name = std::move(name);
    d.inputs = {range(ch, rate, t)};
    d.default_input = config(ch, rate, t);
    return d;
}
inline FakeDevice output_device(std::string name, std::uint16_t ch, std::uint32_t rate,
                                pa::SampleType t = pa::SampleType::F32) {
    FakeDevice d;
    d.name = std::move(name);
    d.outputs = {range(ch, rate, t)};
    d.default_output = config(ch, rate, t);
    return d;
}

// One stream built on the fake layer; the test delivers blocks through it.
struct FakeStream {
    pa::DeviceId device = 0;
    pa::StreamParams params;
    pa::SampleType sample_type = pa::SampleType::F32;
    pa::DataCallback data;
    pa::ErrorCallback error;
    bool playing = false;
    bool dropped = false;

    template <class T>
    void deliver(const std::vector<T>& samples) {
        // After the stream's handle is destroyed, or with no callback, delivery does nothing.
        if (dropped || !data) return;
        data(pa::InputData(samples.data(), samples.size(), sample_type), pa::InputTimes{});
    }
    // A block whose first frame was captured at `capture_ns` (monotonic clock).
    template <class T>
    void deliver_at(const std::vector<T>& samples, std::int64_t capture_ns) {
        if (dropped || !data) return;
        // Nanoseconds are split into whole seconds and the rest: 1'500'000'000 gives {1,
        // 500000000}; the same instant is given for both times of the block.
        const pa::StreamTime at{capture_ns / 1'000'000'000, static_cast<std::uint32_t>(capture_ns % 1'000'000'000)};
        data(pa::InputData(samples.data(), samples.size(), sample_type), pa::InputTimes{at, at});
    }
};

class FakeLayer : public pa::Layer {
public:
    std::map<pa::DeviceId, FakeDevice> table;
    std::vector<pa::DeviceId> order;
    std::optional<pa::DeviceId> default_in;
    std::optional<pa::DeviceId> default_out;
    bool listing_fails = false;
    std::vector<std::shared_ptr<FakeStream>> streams;

    pa::DeviceId add(FakeDevice d) {
        // Ids run from 100 in the order devices are added, and devices() lists them in that order.
        pa::DeviceId id = 100 + static_cast<pa::DeviceId>(order.size());
        table[id] = std::move(d);
        order.push_back(id);
        return id;
    }

    tesmors::Result<std::vector<pa::DeviceId>, pa::AudioError> devices() override {
        if (listing_fails) return pa::AudioError::backend("listing failed");
        return order;
    }
    std::optional<pa::DeviceId> default_input_device() override { return default_in; }
    std::optional<pa::DeviceId> default_output_device() override { return default_out; }
    tesmors::Result<std::string, pa::AudioError> name(pa::DeviceId id) override {
        const FakeDevice* d = find(id);
        // An unknown id and name_fails give the same backend error here, while the other queries
        // answer DeviceNotAvailable for an unknown id.
        if (!d || d->name_fails) return pa::AudioError::backend("no name");
        return d->name;
    }
    tesmors::Result<std::vector<pa::DeviceConfigRange>, pa::AudioError> supported_input_configs(
        pa::DeviceId id) override {
        const FakeDevice* d = find(id);
        if (!d) return pa::AudioError(pa::AudioError::Kind::DeviceNotAvailable);
        if (d->ranges_fail) return pa::AudioError::backend("ranges failed");
        return d->inputs;
    }
    tesmors::Result<std::vector<pa::DeviceConfigRange>, pa::AudioError> supported_output_configs(
        pa::DeviceId id) override {
        const FakeDevice* d = find(id);
        if (!d) return pa::AudioError(pa::AudioError::Kind::DeviceNotAvailable);
        if (d->ranges_fail) return pa::AudioError::backend("ranges failed");
        return d->outputs;
    }
    tesmors::Result<pa::DeviceConfig, pa::AudioError> default_input_config(pa::DeviceId id) override {
        const FakeDevice* d = find(id);
        if (!d) return pa::AudioError(pa::AudioError::Kind::DeviceNotAvailable);
        if (!d->default_input) return pa::AudioError(pa::AudioError::Kind::StreamTypeNotSupported);
        return *d->default_input;
    }
    tesmors::Result<pa::DeviceConfig, pa::AudioError> default_output_config(pa::DeviceId id) override {
        const FakeDevice* d = find(id);
        if (!d) return pa::AudioError(pa::AudioError::Kind::DeviceNotAvailable);
        if (!d->default_output) return pa::AudioError(pa::AudioError::Kind::StreamTypeNotSupported);
        return *d->default_output;
    }
    tesmors::Result<std::unique_ptr<pa::InputStream>, pa::AudioError> build_input_stream(
        pa::DeviceId id, const pa::StreamParams& params, pa::SampleType t, pa::DataCallback data,
        pa::ErrorCallback error) override {
        const FakeDevice* d = find(id);
        if (!d) return pa::AudioError(pa::AudioError::Kind::DeviceNotAvailable);
        if (d->build_error) return *d->build_error;
        // Sleeps only after both error checks, so a failing build returns at once.
        std::this_thread::sleep_for(d->open_time);
        auto s = std::make_shared<FakeStream>();
        s->device = id;
        s->params = params;
        s->sample_type = t;
        s->data = std::move(data);
        s->error = std::move(error);
        // The layer keeps its own reference to each stream, so a test can still inspect it, marked
        // dropped, after the recorder has let the handle go.
        streams.push_back(s);
        return std::unique_ptr<pa::InputStream>(new Handle(s, d->play_error, d->keeps_time));
    }

    // Needs at least one built stream.
    FakeStream& last_stream() { return *streams.back(); }

private:
    class Handle : public pa::InputStream {
    public:
        Handle(std::shared_ptr<FakeStream> s, std::optional<pa::AudioError> play_error, bool keeps_time)
            : s_(std::move(s)), play_error_(std::move(play_error)), keeps_time_(keeps_time) {}
        // Destroying the handle ends the stream: later deliveries are ignored, and the callbacks
        // are released along with whatever they hold.
        ~Handle() override {
            s_->dropped = true;
            s_->data = nullptr;
            s_->error = nullptr;
        }
        tesmors::Status<pa::AudioError> play() override {
            if (play_error_) return *play_error_;
            s_->playing = true;
            return tesmors::Unit{};
        }
        bool keeps_time() const override { return keeps_time_; }

    private:
        std::shared_ptr<FakeStream> s_;
        std::optional<pa::AudioError> play_error_;
        bool keeps_time_;
    };

    const FakeDevice* find(pa::DeviceId id) const {
        auto it = table.find(id);
        return it == table.end() ? nullptr : &it->second;
    }
};

// Puts a fake layer in place for the scope.
class ScopedLayer {
public:
    explicit ScopedLayer(std::shared_ptr<FakeLayer> layer) : layer_(std::move(layer)) {
        // What replace_system_layer returns is held in previous_ for as long as this object lives.
        previous_ = pa::replace_system_layer(layer_);
    }
    ~ScopedLayer() { pa::replace_system_layer(nullptr); }
    FakeLayer& operator*() const { return *layer_; }
    FakeLayer* operator->() const { return layer_.get(); }

private:
    std::shared_ptr<FakeLayer> layer_;
    std::shared_ptr<pa::Layer> previous_;
};

// Displays of the screen-capture layer for the scope: `ids`, or a failing listing.
class ScopedDisplays {
public:
    explicit ScopedDisplays(std::vector<std::uint32_t> ids, std::optional<std::string> error = std::nullopt) {
        // Each call of the source builds a new listing with one Display per id, with only
        // display_id set; with an error the answer carries no content.
        scl::replace_content_source([ids, error]() {
            scl::ContentAnswer a;
            if (error) {
                a.error = scl::CaptureError{*error};
                return a;
            }
            a.content = std::make_shared<scl::ShareableContent>();
            for (auto id : ids) {
                scl::Display d;
                d.display_id = id;
                a.content->displays.push_back(std::make_shared<const scl::Display>(d));
            }
            return a;
        });
    }
    ~ScopedDisplays() { scl::replace_content_source(nullptr); }
};

// Captures what the code under test prints on standard output and standard error.
class Printed {
public:
    // Both streams are captured from construction until the first of out(), err() or the
    // destructor; output printed after that is not caught.
    Printed() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    void finish() {
        if (done_) return;
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
        done_ = true;
    }
    ~Printed() { finish(); }
    const std::string& out() {
        finish();
        return out_;
    }
    const std::string& err() {
        finish();
        return err_;
    }
    std::vector<std::string> out_lines() { return split(out()); }
    std::vector<std::string> err_lines() { return split(err()); }

    // Splits at newlines with no empty last line for a trailing newline: "a\n\nb\n" gives "a", ""
    // and "b"; an empty string gives no lines.
    static std::vector<std::string> split(const std::string& s) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < s.size()) {
            std::size_t nl = s.find('\n', start);
            if (nl == std::string::npos) nl = s.size();
            lines.push_back(s.substr(start, nl - start));
            start = nl + 1;
        }
        return lines;
    }

private:
    bool done_ = false;
    std::string out_;
    std::string err_;
};

}  // namespace capture_test
