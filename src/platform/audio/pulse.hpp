#pragma once
// The process's connection to the PulseAudio server (threaded main loop) and the queries and
// record streams built on it. Shared by the audio input layer and the screen-capture layer.
#include <pulse/pulseaudio.h>

#include "platform/audio/layer.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/types.hpp"

namespace tesmors::platform::audio::pulse {

// How long a call waits for the server before it gives up with PA_ERR_TIMEOUT. A healthy
// server answers in milliseconds; a stalled one must not hold a start (nor a stop waiting
// behind it) for libpulse's own half a minute.
inline constexpr std::chrono::milliseconds kServerWait{2000};

using ::tesmors::platform::audio::GiveUpWhen;

class Connection {
public:
    // The live process-wide connection; a new one is made when the last one failed (waiting
    // at most kServerWait for the server).
    static Result<std::shared_ptr<Connection>, AudioError> shared();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // Holds the main loop's lock (recursive; callbacks run with it held).
    class Lock {
    public:
        explicit Lock(const Connection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // With the lock held: waits until `op` is done (or cancelled by a failing context), at most
    // kServerWait, and releases it. PA_OK once done; PA_ERR_TIMEOUT when the server did not
    // answer in time (the operation is cancelled); else the context's error.
    int wait(pa_operation* op) const;
    bool ready() const;      // lock held
    int last_errno() const;  // lock held
    bool in_loop_thread() const { return pa_threaded_mainloop_in_thread(loop_) != 0; }
    void signal() const { pa_threaded_mainloop_signal(loop_, 0); }

    // Calls `listener` on the loop thread whenever the server's defaults may have changed.
    // Returns an id for removing it; 0 when the server cannot be asked.
    using ServerListener = std::function<void()>;
    std::uint64_t add_server_listener(ServerListener listener);
    // Once this returns, the listener is not running and will not run again.
    void remove_server_listener(std::uint64_t id);

private:
    Connection() = default;
    static void on_state(pa_context* c, void* self);
    static void on_event(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* self);
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    // Loop lock held for all of these.
    bool subscribed_ = false;
    std::uint64_t next_listener_ = 1;
    std::vector<std::pair<std::uint64_t, ServerListener>> listeners_;
};

std::string error_text(int pa_errno);

// The monotonic clock in nanoseconds, as capture times are given.
std::int64_t monotonic_ns();
// A source that delivered nothing for this long (or longer) has a gap in its clock.
inline constexpr std::int64_t kGapNs = 200'000'000;
// ... judged on the least lag over this long, so a late delivery that catches up is no gap.
inline constexpr std::int64_t kGapWindowNs = 500'000'000;

struct ServerDefaults {
    std::string default_sink;
    std::string default_source;
};

struct DeviceInfo {
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string description;
    pa_sample_spec spec{};
    pa_channel_map map{};
    std::string monitor_source;                        // sinks: the source that records them
    std::uint32_t monitor_of_sink = PA_INVALID_INDEX;  // sources: set for a sink's monitor
};

// Queries; each takes the lock itself and must not run on the loop thread. A failed query
// gives the PulseAudio error number (PA_ERR_TIMEOUT after kServerWait without an answer).
Result<ServerDefaults, int> server_defaults(const Connection& c);
Result<std::vector<DeviceInfo>, int> list_sinks(const Connection& c);
Result<std::vector<DeviceInfo>, int> list_sources(const Connection& c);
Result<DeviceInfo, int> sink_by_index(const Connection& c, std::uint32_t index);
Result<DeviceInfo, int> sink_by_name(const Connection& c, const std::string& name);
Result<DeviceInfo, int> source_by_index(const Connection& c, std::uint32_t index);
Result<DeviceInfo, int> source_by_name(const Connection& c, const std::string& name);

// The sample clock of a record stream: frames counted from its first data, gaps included, on
// the monotonic clock (ns). Pure: the caller passes `now`.
struct SampleClock {
    std::uint32_t rate = 0;
    std::int64_t anchor_ns = 0;
    std::uint64_t frames = 0;
    std::int64_t window_start_ns = 0;
    std::int64_t min_lag_ns = 0;

    // Before a block of `block_frames` that arrived at `now`: starts the clock, moves it over a
    // gap, or back where its frames would end after `now`.
    void keep_time(std::int64_t now, std::size_t block_frames);
    // The instant of the next frame.
    std::int64_t clock_ns() const;
};

// A record stream on one source, connected corked. Blocks (interleaved, whole frames, aligned
// for the sample type) go to `on_data` on the loop thread with the monotonic instant (ns) at
// which their first frame was captured: the stream's frames counted from its first data, so
// times do not jitter with delivery, and moved on where the source delivered nothing for a
// while (a suspended source, a hole). `on_failure` is called once, on the loop thread, when
// the running stream dies (PulseAudio error number). Destroying the stream disconnects it;
// neither callback runs after the destructor returns, and both are released.
class RecordStream {
public:
    using OnData = std::function<void(const void* data, std::size_t bytes, std::int64_t capture_ns)>;
    using OnFailure = std::function<void(int pa_errno)>;

    // `fragment_frames` 0: about 20 ms. Waits at most kServerWait for the server.
    static Result<std::unique_ptr<RecordStream>, int> open(std::shared_ptr<Connection> c, const std::string& source,
                                                           const pa_sample_spec& spec, const pa_channel_map* map,
                                                           std::uint32_t fragment_frames, bool start_corked,
                                                           OnData on_data, OnFailure on_failure);
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    // Uncorks. Error number on failure (PA_ERR_KILLED when the stream's source went away).
    Status<int> start();

private:
    RecordStream() = default;
    static void on_state(pa_stream* s, void* self);
    static void on_read(pa_stream* s, std::size_t n, void* self);
    void deliver(const std::uint8_t* data, std::size_t bytes);

    std::shared_ptr<Connection> conn_;
    pa_stream* stream_ = nullptr;
    std::size_t frame_bytes_ = 1;
    std::size_t align_ = 1;
    bool opened_ = false;  // failures before this are the opener's to report
    bool failure_reported_ = false;
    int failed_errno_ = 0;
    std::vector<std::uint8_t> carry_;  // a partial frame, or data not aligned for the type
    SampleClock clock_;                // loop thread
    OnData on_data_;
    OnFailure on_failure_;
};

// Native-endian PulseAudio format of a sample type; PA_SAMPLE_INVALID when it has none.
pa_sample_format_t pulse_format(SampleType t);
// The sample type a device's format is read as.
SampleType sample_type_of(pa_sample_format_t f);

}  // namespace tesmors::platform::audio::pulse
