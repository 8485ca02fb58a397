/*
 * Keeps one process-wide PulseAudio connection on a threaded main loop and builds blocking calls
 * on top of it. Each query or stream open takes the loop lock, starts an asynchronous libpulse
 * request whose callback signals the loop, and waits in wait_until. A repeating timer wakes that
 * wait every 50 ms, so the kServerWait deadline and the thread's give-up flag (installed through
 * GiveUpWhen) get checked. RecordStream connects a capture stream and turns the server's read
 * callbacks into whole, aligned frame blocks, each stamped with a SampleClock time. Server state
 * is touched only with the loop lock held, callbacks run on the loop thread holding it, and the
 * blocking calls refuse to run on that thread.
 */
#include "platform/audio/pulse.hpp"

#include <pulse/rtclock.h>
#include <time.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace tesmors::platform::audio::pulse {

namespace {

// Operation state callback: wakes every thread sleeping in pa_threaded_mainloop_wait so the waiter
// re-checks its condition. The 0 means the signalling side does not wait for an accept.
void signal_loop(pa_operation*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// Turns PA_OK into the fallback, so a path that failed without the context recording an error
// still reports a non-zero number; for example, errno_or(0, PA_ERR_UNKNOWN) gives PA_ERR_UNKNOWN.
int errno_or(int e, int fallback) { return e != PA_OK ? e : fallback; }

// The calling thread's give-up flag, set by GiveUpWhen. It is null on threads that never installed
// one, and those threads wait the full kServerWait.
thread_local const std::atomic<bool>* t_give_up = nullptr;

bool giving_up() { return t_give_up && t_give_up->load(); }

// How often a waiting thread wakes to look at its deadline and at its give-up flag.
constexpr pa_usec_t kTickUs = 50'000;

// Handed to the timer by address, so it must live as long as the time event; wait_until keeps it
// on its own stack and frees the event before returning.
struct Tick {
    pa_threaded_mainloop* loop;
    pa_context* context;
};

// Runs on the loop thread. It signals waiters and re-arms itself, so a waiter wakes at least every
// kTickUs even while the server sends nothing.
void on_tick(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* ud) {
    auto* t = static_cast<Tick*>(ud);
    pa_threaded_mainloop_signal(t->loop, 0);
    pa_context_rttime_restart(t->context, e, pa_rtclock_now() + kTickUs);
}

// With the lock held, off the loop thread: waits until `done()`, for at most kServerWait (less
// when the thread gives up). PA_OK once done, else PA_ERR_TIMEOUT.
template <class Done>
int wait_until(pa_threaded_mainloop* loop, pa_context* context, Done done) {
    // Returning early avoids creating a timer when the condition already holds.
    if (done()) return PA_OK;
    const pa_usec_t deadline =
        pa_rtclock_now() + static_cast<pa_usec_t>(std::chrono::microseconds(kServerWait).count());
    Tick tick{loop, context};
    // The event may be null if creation fails; it is freed below only when it exists.
    pa_time_event* e = pa_context_rttime_new(context, pa_rtclock_now() + kTickUs, &on_tick, &tick);
    int r = PA_OK;
    while (!done()) {
        // Checked before every sleep, so a flag set by another thread is noticed within one tick.
        if (pa_rtclock_now() >= deadline || giving_up()) {
            r = PA_ERR_TIMEOUT;
            break;
        }
        // Releases the loop lock while asleep and retakes it on waking, which lets loop-thread
        // callbacks run and change what done() reads.
        pa_threaded_mainloop_wait(loop);
    }
    // Freed through the loop's API while the lock is still held and before `tick` leaves scope, so
    // on_tick never sees a dangling pointer.
    if (e) pa_threaded_mainloop_get_api(loop)->time_free(e);
    return r;
}

// A stream the server did not confirm in time: libpulse keeps it until the server answers;
// then it is disconnected, and freed once terminated.
void abandon(pa_stream* s) {
    // The read callback's user data is a RecordStream about to be destroyed, so it is removed
    // before anything else.
    pa_stream_set_read_callback(s, nullptr, nullptr);
    // The replacement state callback carries no user data; it disconnects the stream once the
    // server finally reports it ready.
    pa_stream_set_state_callback(
        s,
        [](pa_stream* st, void*) {
            if (pa_stream_get_state(st) == PA_STREAM_READY) pa_stream_disconnect(st);
        },
        nullptr);
    pa_stream_unref(s);
}

// Used for frame × 10^9 products, which can overflow 64 bits for long recordings.
__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

}  // namespace

}  // namespace tesmors::platform::audio::pulse

namespace tesmors::platform::audio {

// Saves the flag in force before, so nested scopes restore it in reverse order. The referenced
// atomic must outlive this object.
GiveUpWhen::GiveUpWhen(const std::atomic<bool>& flag) : previous_(pulse::t_give_up) { pulse::t_give_up = &flag; }

GiveUpWhen::~GiveUpWhen() { pulse::t_give_up = previous_; }

// The flag in force on the calling thread, or null.
const std::atomic<bool>* GiveUpWhen::current() { return pulse::t_give_up; }

}  // namespace tesmors::platform::audio

namespace tesmors::platform::audio::pulse {

// Seconds are scaled to nanoseconds and the remainder is added; CLOCK_MONOTONIC does not follow
// wall-clock changes.
std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The null check keeps the text non-empty for any number pa_strerror does not answer.
std::string error_text(int pa_errno) {
    const char* t = pa_strerror(pa_errno);
    return t ? t : "Unknown error";
}

// Returns the cached connection while its context is READY. Otherwise it builds a fresh one: new
// threaded loop, a context carrying the application properties, a connect that never spawns a
// server, a started loop, and a wait for the context to settle. Only a connection that reached
// READY is cached, so a failed attempt is tried again on the next call. Holders of an older
// shared_ptr keep that connection alive.
Result<std::shared_ptr<Connection>, AudioError> Connection::shared() {
    static std::mutex mutex;
    // Never destroyed: streams may outlive static destruction at exit.
    static auto* cached = new std::shared_ptr<Connection>();
    // Another thread may be connecting (for at most kServerWait); one that can give up keeps
    // looking whether it should.
    std::unique_lock guard(mutex, std::defer_lock);
    // A thread without a give-up flag blocks on the mutex. One with a flag polls every 5 ms
    // instead, so it can return a timeout once its flag is set rather than wait behind a connect
    // lasting up to kServerWait.
    if (!t_give_up) guard.lock();
    while (!guard.owns_lock()) {
        if (giving_up()) return AudioError::backend(error_text(PA_ERR_TIMEOUT));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        (void)guard.try_lock();
    }
    // The cached connection's state is read under its own loop lock, as ready() requires.
    if (*cached) {
        Lock lock(**cached);
        if ((*cached)->ready()) return *cached;
    }

    // The constructor is private, so make_shared cannot reach it. Every early return below
    // destroys `c`, whose destructor releases whatever had been created by then.
    std::shared_ptr<Connection> c(new Connection());
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) return AudioError::backend("Failed to create the PulseAudio main loop");
    pa_threaded_mainloop_set_name(c->loop_, "tesmors-pulse");
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tesmors");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, TESMORS_APP_ID);
    c->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->loop_), "Tesmors", props);
    pa_proplist_free(props);
    if (!c->context_) return AudioError::backend("Failed to create the PulseAudio context");
    // on_state only signals waiters; the destructor clears this callback before disconnecting.
    pa_context_set_state_callback(c->context_, &Connection::on_state, c.get());
    // With PA_CONTEXT_NOAUTOSPAWN, the connect fails when no server is running instead of starting
    // one; nullptr selects the default server.
    if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return AudioError::backend(error_text(pa_context_errno(c->context_)));
    // Started after the connect, so from here on state callbacks run on the loop's thread.
    if (pa_threaded_mainloop_start(c->loop_) < 0)
        return AudioError::backend("Failed to start the PulseAudio main loop");
    {
        Lock lock(*c);
        // Settled means READY or a terminal state; the intermediate connecting states keep the
        // wait going.
        auto settled = [&] {
            pa_context_state_t st = pa_context_get_state(c->context_);
            return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
        };
        if (wait_until(c->loop_, c->context_, settled) != PA_OK) return AudioError::backend(error_text(PA_ERR_TIMEOUT));
        // A context that failed without an error number is reported as a refused connection.
        if (pa_context_get_state(c->context_) != PA_CONTEXT_READY)
            return AudioError::backend(error_text(errno_or(pa_context_errno(c->context_), PA_ERR_CONNECTIONREFUSED)));
    }
    *cached = c;
    return c;
}

// A null loop means shared() failed before creating one, so there is nothing to release.
Connection::~Connection() {
    if (!loop_) return;
    // Stopping the loop from its own thread is not possible; the rare last release there
    // leaves the connection to the process's end.
    if (pa_threaded_mainloop_in_thread(loop_)) return;
    // Stopping joins the loop thread, so no callback runs while the context is disconnected and
    // released below.
    pa_threaded_mainloop_stop(loop_);
    if (context_) {
        // Cleared so that disconnecting cannot call on_state with a pointer to this object
        // mid-destruction.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(loop_);
}

// Only wakes waiters; wait_until reads the context state itself.
void Connection::on_state(pa_context*, void* self) { static_cast<Connection*>(self)->signal(); }

int Connection::wait(pa_operation* op) const {
    // A null op means the request could not be sent, so the context's error (or PA_ERR_UNKNOWN) is
    // returned and nothing is released.
    if (!op) return errno_or(last_errno(), PA_ERR_UNKNOWN);
    // Wakes the wait when the operation finishes or a failing context cancels it, so the wait does
    // not rest only on the request's own callback.
    pa_operation_set_state_callback(op, &signal_loop, loop_);
    int r = wait_until(loop_, context_, [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    // Cleared before the unref, so no later state change calls signal_loop.
    pa_operation_set_state_callback(op, nullptr, nullptr);
    // A late answer finds the operation cancelled and no longer reaches the caller's data.
    if (r != PA_OK)
        pa_operation_cancel(op);
    else if (pa_operation_get_state(op) != PA_OPERATION_DONE)
        r = errno_or(last_errno(), PA_ERR_CONNECTIONTERMINATED);
    // The caller's reference is released on every path: done, cancelled or timed out.
    pa_operation_unref(op);
    return r;
}

// Subscribes once per connection; later listeners reuse that subscription. The subscribe request
// is not waited for: its reference is dropped at once.
std::uint64_t Connection::add_server_listener(ServerListener listener) {
    if (in_loop_thread()) return 0;
    Lock lock(*this);
    if (!ready()) return 0;
    if (!subscribed_) {
        pa_context_set_subscribe_callback(context_, &Connection::on_event, this);
        auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK |
                                                        PA_SUBSCRIPTION_MASK_SOURCE);
        pa_operation* op = pa_context_subscribe(context_, mask, nullptr, nullptr);
        if (!op) return 0;
        pa_operation_unref(op);
        subscribed_ = true;
    }
    // Ids start at 1 and only increase, so 0 stays free to mean failure and no id is reused within
    // a connection.
    std::uint64_t id = next_listener_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

// 0 is what add_server_listener returns on failure, so it is ignored here.
void Connection::remove_server_listener(std::uint64_t id) {
    if (id == 0) return;
    // The removed function is moved out and destroyed after the lock block ends, so its captures
    // are not destroyed while the loop lock is held.
    ServerListener gone;
    {
        // on_event runs holding the loop lock, so once this lock is obtained no listener call is
        // in progress.
        Lock lock(*this);
        for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
            if (it->first != id) continue;
            gone = std::move(it->second);
            listeners_.erase(it);
            break;
        }
    }
}

// Splits the event into facility and kind. Property changes of a sink or source are ignored; new
// and removed devices and every server event (such as a changed default) reach each listener.
void Connection::on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* self_) {
    auto* self = static_cast<Connection*>(self_);
    auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A new default, or a sink or source that came or went.
    bool relevant = facility == PA_SUBSCRIPTION_EVENT_SERVER ||
                    ((facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) &&
                     kind != PA_SUBSCRIPTION_EVENT_CHANGE);
    if (!relevant) return;
    // Runs on the loop thread with the lock held, so a listener must not block on the server.
    // Empty functions are skipped.
    for (auto& [id, listener] : self->listeners_)
        if (listener) listener();
}

// Requires the lock. Every state other than READY, the connecting ones included, counts as not
// ready.
bool Connection::ready() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

int Connection::last_errno() const { return pa_context_errno(context_); }

// ---- queries -------------------------------------------------------------------------------

namespace {

// The callback appends entries and records an error; run_info_query reads both only after the wait
// ends.
struct InfoQuery {
    pa_threaded_mainloop* loop;
    std::vector<DeviceInfo> out;
    int err = PA_OK;
};

// Null strings from the server become empty strings; monitor_of_sink stays PA_INVALID_INDEX for a
// sink.
DeviceInfo from_sink(const pa_sink_info& i) {
    DeviceInfo d;
    d.index = i.index;
    d.name = i.name ? i.name : "";
    d.description = i.description ? i.description : "";
    d.spec = i.sample_spec;
    d.map = i.channel_map;
    d.monitor_source = i.monitor_source_name ? i.monitor_source_name : "";
    return d;
}

// monitor_source stays empty for a source.
DeviceInfo from_source(const pa_source_info& i) {
    DeviceInfo d;
    d.index = i.index;
    d.name = i.name ? i.name : "";
    d.description = i.description ? i.description : "";
    d.spec = i.sample_spec;
    d.map = i.channel_map;
    d.monitor_of_sink = i.monitor_of_sink;
    return d;
}

// libpulse calls this once per entry with eol 0, then once more with eol positive at the end or
// negative on failure. Every call signals, so the waiter re-checks.
void sink_cb(pa_context* c, const pa_sink_info* i, int eol, void* ud) {
    auto* q = static_cast<InfoQuery*>(ud);
    if (eol < 0)
        q->err = errno_or(pa_context_errno(c), PA_ERR_UNKNOWN);
    else if (eol == 0 && i)
        q->out.push_back(from_sink(*i));
    pa_threaded_mainloop_signal(q->loop, 0);
}

void source_cb(pa_context* c, const pa_source_info* i, int eol, void* ud) {
    auto* q = static_cast<InfoQuery*>(ud);
    if (eol < 0)
        q->err = errno_or(pa_context_errno(c), PA_ERR_UNKNOWN);
    else if (eol == 0 && i)
        q->out.push_back(from_source(*i));
    pa_threaded_mainloop_signal(q->loop, 0);
}

template <class Start>
Result<std::vector<DeviceInfo>, int> run_info_query(const Connection& c, Start start) {
    // Refused on the loop thread, because waiting there would block the very thread that must
    // deliver the answer.
    if (c.in_loop_thread()) return PA_ERR_BADSTATE;
    // `q` stays on this frame until wait has either finished or cancelled the operation.
    InfoQuery q{c.loop(), {}, PA_OK};
    Connection::Lock lock(c);
    if (!c.ready()) return errno_or(c.last_errno(), PA_ERR_CONNECTIONTERMINATED);
    pa_operation* op = start(&q);
    if (!op) return errno_or(c.last_errno(), PA_ERR_UNKNOWN);
    int e = c.wait(op);
    // An error reported through the callback outranks the wait's own result.
    if (q.err != PA_OK) return q.err;
    if (e != PA_OK) return e;
    return std::move(q.out);
}

// An empty answer counts as not found; of several entries, the first is kept.
Result<DeviceInfo, int> single(Result<std::vector<DeviceInfo>, int> r) {
    if (!r) return r.error();
    if (r->empty()) return PA_ERR_NOENTITY;
    return std::move(r->front());
}

}  // namespace

// Follows the run_info_query pattern, but the server-info callback is called once, with a null
// info on failure; `got` tells a real answer from that.
Result<ServerDefaults, int> server_defaults(const Connection& c) {
    if (c.in_loop_thread()) return PA_ERR_BADSTATE;
    struct Q {
        pa_threaded_mainloop* loop;
        ServerDefaults out;
        bool got = false;
    } q{c.loop(), {}, false};
    Connection::Lock lock(c);
    if (!c.ready()) return errno_or(c.last_errno(), PA_ERR_CONNECTIONTERMINATED);
    pa_operation* op = pa_context_get_server_info(
        c.context(),
        [](pa_context*, const pa_server_info* i, void* ud) {
            auto* q = static_cast<Q*>(ud);
            if (i) {
                q->got = true;
                q->out.default_sink = i->default_sink_name ? i->default_sink_name : "";
                q->out.default_source = i->default_source_name ? i->default_source_name : "";
            }
            pa_threaded_mainloop_signal(q->loop, 0);
        },
        &q);
    if (!op) return errno_or(c.last_errno(), PA_ERR_UNKNOWN);
    if (int e = c.wait(op); e != PA_OK) return e;
    // The operation ended without any info arriving, for instance because the connection dropped.
    if (!q.got) return errno_or(c.last_errno(), PA_ERR_CONNECTIONTERMINATED);
    return std::move(q.out);
}

Result<std::vector<DeviceInfo>, int> list_sinks(const Connection& c) {
    return run_info_query(c, [&](InfoQuery* q) { return pa_context_get_sink_info_list(c.context(), &sink_cb, q); });
}

Result<std::vector<DeviceInfo>, int> list_sources(const Connection& c) {
    return run_info_query(c, [&](InfoQuery* q) { return pa_context_get_source_info_list(c.context(), &source_cb, q); });
}

// The by-index and by-name lookups reuse the list callbacks. A missing device therefore gives an
// error or an empty list, and single turns the empty list into PA_ERR_NOENTITY.
Result<DeviceInfo, int> sink_by_index(const Connection& c, std::uint32_t index) {
    return single(run_info_query(
        c, [&](InfoQuery* q) { return pa_context_get_sink_info_by_index(c.context(), index, &sink_cb, q); }));
}

Result<DeviceInfo, int> sink_by_name(const Connection& c, const std::string& name) {
    return single(run_info_query(
        c, [&](InfoQuery* q) { return pa_context_get_sink_info_by_name(c.context(), name.c_str(), &sink_cb, q); }));
}

Result<DeviceInfo, int> source_by_index(const Connection& c, std::uint32_t index) {
    return single(run_info_query(
        c, [&](InfoQuery* q) { return pa_context_get_source_info_by_index(c.context(), index, &source_cb, q); }));
}

Result<DeviceInfo, int> source_by_name(const Connection& c, const std::string& name) {
    return single(run_info_query(
        c, [&](InfoQuery* q) { return pa_context_get_source_info_by_name(c.context(), name.c_str(), &source_cb, q); }));
}

// ---- record streams ------------------------------------------------------------------------

Result<std::unique_ptr<RecordStream>, int> RecordStream::open(std::shared_ptr<Connection> c, const std::string& source,
                                                              const pa_sample_spec& spec, const pa_channel_map* map,
                                                              std::uint32_t fragment_frames, bool start_corked,
                                                              OnData on_data, OnFailure on_failure) {
    // A bad spec is refused before anything is allocated. A channel map that is invalid or has a
    // different channel count is dropped, and the server's default map is used.
    if (!pa_sample_spec_valid(&spec)) return PA_ERR_INVALID;
    if (map && (!pa_channel_map_valid(map) || map->channels != spec.channels)) map = nullptr;
    if (c->in_loop_thread()) return PA_ERR_BADSTATE;

    std::unique_ptr<RecordStream> rs(new RecordStream());
    rs->conn_ = c;
    // For example, 16-bit stereo gives 4 bytes per frame and an alignment of 2; deliver checks
    // both before passing a pointer out.
    rs->frame_bytes_ = pa_frame_size(&spec);
    rs->align_ = pa_sample_size(&spec);
    rs->clock_.rate = spec.rate;
    rs->on_data_ = std::move(on_data);
    rs->on_failure_ = std::move(on_failure);

    // Held until return; early returns destroy `rs`, whose destructor takes this recursive lock
    // again.
    Connection::Lock lock(*c);
    if (!c->ready()) return errno_or(c->last_errno(), PA_ERR_CONNECTIONTERMINATED);
    rs->stream_ = pa_stream_new(c->context(), "Recording", &spec, map);
    if (!rs->stream_) return errno_or(c->last_errno(), PA_ERR_UNKNOWN);
    // Both callbacks get rs.get(), which stays valid because the unique_ptr's target does not move
    // when returned.
    pa_stream_set_state_callback(rs->stream_, &RecordStream::on_state, rs.get());
    pa_stream_set_read_callback(rs->stream_, &RecordStream::on_read, rs.get());

    // Small fragments: a block every ~20 ms rather than the server's default of seconds.
    std::uint32_t frames = fragment_frames ? fragment_frames : std::max<std::uint32_t>(1, spec.rate / 50);
    pa_buffer_attr attr;
    // -1 leaves a field to the server; fragsize is set explicitly, for example 960 frames × 4
    // bytes = 3840 bytes.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(frames * rs->frame_bytes_);
    // DONT_MOVE: a stream whose source goes away fails instead of silently recording another.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                (start_corked ? PA_STREAM_START_CORKED : 0));
    if (pa_stream_connect_record(rs->stream_, source.c_str(), &attr, flags) < 0)
        return errno_or(c->last_errno(), PA_ERR_UNKNOWN);
    auto settled = [&] {
        pa_stream_state_t st = pa_stream_get_state(rs->stream_);
        return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
    };
    // On timeout the connect is still pending with the server, so the stream goes to abandon
    // instead of being disconnected. The exchange leaves stream_ null, so the destructor skips it.
    if (wait_until(c->loop(), c->context(), settled) != PA_OK) {
        abandon(std::exchange(rs->stream_, nullptr));
        return PA_ERR_TIMEOUT;
    }
    // For a failed or terminated stream, the error comes from the context, and rs's destructor
    // releases the stream.
    if (pa_stream_get_state(rs->stream_) != PA_STREAM_READY) return errno_or(c->last_errno(), PA_ERR_UNKNOWN);
    // From here on, a failure goes to on_failure instead of being returned.
    rs->opened_ = true;
    return rs;
}

// Callbacks are cleared first, so the state change caused by disconnecting and any pending read
// never reach this object. Only a stream still in a good state is disconnected.
RecordStream::~RecordStream() {
    if (stream_) {
        Connection::Lock lock(*conn_);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    // Released here, before the destructor returns and outside the loop's lock.
    on_data_ = nullptr;
    on_failure_ = nullptr;
}

// Uncorks a ready stream and waits for the server's acknowledgement. A stream that is no longer
// READY reports the error it failed with, when one was recorded.
Status<int> RecordStream::start() {
    if (conn_->in_loop_thread()) return PA_ERR_BADSTATE;
    Connection::Lock lock(*conn_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY)
        return failed_errno_ != PA_OK ? failed_errno_ : errno_or(conn_->last_errno(), PA_ERR_BADSTATE);
    struct R {
        pa_threaded_mainloop* loop;
        int success = 0;
    } r{conn_->loop(), 0};
    // A cork value of 0 uncorks; the callback records whether the server agreed.
    pa_operation* op = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* ud) {
            auto* r = static_cast<R*>(ud);
            r->success = success;
            pa_threaded_mainloop_signal(r->loop, 0);
        },
        &r);
    if (!op) return errno_or(conn_->last_errno(), PA_ERR_UNKNOWN);
    int e = conn_->wait(op);
    // Errors are reported in this order: the stream's own failure, then a timeout, then the
    // context's error.
    if (e != PA_OK || !r.success) {
        if (failed_errno_ != PA_OK) return failed_errno_;
        if (e == PA_ERR_TIMEOUT) return e;
        return errno_or(conn_->last_errno(), PA_ERR_UNKNOWN);
    }
    return Unit{};
}

// Every state change wakes waiters, which is what open's settle wait relies on. On FAILED or
// TERMINATED the first error is kept. on_failure is called at most once, and only after open
// succeeded, because before that open returns the error itself.
void RecordStream::on_state(pa_stream* s, void* self_) {
    auto* self = static_cast<RecordStream*>(self_);
    self->conn_->signal();
    pa_stream_state_t st = pa_stream_get_state(s);
    if (st != PA_STREAM_FAILED && st != PA_STREAM_TERMINATED) return;
    if (self->failed_errno_ == PA_OK) self->failed_errno_ = errno_or(self->conn_->last_errno(), PA_ERR_UNKNOWN);
    if (!self->opened_ || self->failure_reported_) return;
    self->failure_reported_ = true;
    if (self->on_failure_) self->on_failure_(self->failed_errno_);
}

// Drains everything readable in one callback: peek a fragment, deliver it or count it as a hole,
// drop it, and repeat until nothing is left. A size of -1 signals an error and ends the loop.
void RecordStream::on_read(pa_stream* s, std::size_t, void* self_) {
    auto* self = static_cast<RecordStream*>(self_);
    for (;;) {
        std::size_t readable = pa_stream_readable_size(s);
        if (readable == 0 || readable == static_cast<std::size_t>(-1)) return;
        const void* data = nullptr;
        std::size_t len = 0;
        // A failed peek is reported through on_failure and ends this round without a drop.
        if (pa_stream_peek(s, &data, &len) < 0) {
            if (self->on_failure_) self->on_failure_(errno_or(self->conn_->last_errno(), PA_ERR_UNKNOWN));
            return;
        }
        // Nothing was queued, so there is nothing to drop.
        if (len == 0) return;
        if (data)
            self->deliver(static_cast<const std::uint8_t*>(data), len);
        else
            self->clock_.frames += len / self->frame_bytes_;  // a hole: time passed without data
        // Each peeked fragment, data or hole, is dropped before the next peek.
        pa_stream_drop(s);
    }
}

// The anchor plus the frame count in nanoseconds; for example, 48000 frames at 48000 Hz give
// anchor + 1,000,000,000.
std::int64_t SampleClock::clock_ns() const {
    return anchor_ns + static_cast<std::int64_t>(static_cast<u128>(frames) * 1'000'000'000 / rate);
}

// How far the data lags the wall clock decides: a late delivery catches up (its lag falls
// back within the window), a source that delivered nothing stays behind by the time it was
// silent. Only a lag that lasts a whole window moves the clock on. Data can never have been
// captured after it arrived: a block that would end after `now` shows the clock ahead (its first
// block came late, or a long stall of this process was taken for a gap), so the clock moves back.
void SampleClock::keep_time(std::int64_t now, std::size_t block_frames) {
    // A rate of 0 marks an unset clock; returning also avoids dividing by zero.
    if (rate == 0) return;
    // The block's duration; for example, 960 frames at 48000 Hz give 20,000,000 ns.
    const auto span = static_cast<std::int64_t>(static_cast<u128>(block_frames) * 1'000'000'000 / rate);
    // An anchor of 0 marks a clock not yet started. The first block is taken to have ended at
    // `now`, and the frame count restarts.
    if (anchor_ns == 0) {
        anchor_ns = now - span;
        frames = 0;
        return;
    }
    // How far `now` lies past the block's end on the clock; for example, clock 1000 ms, span 20 ms
    // and now 1025 ms give a lag of 5 ms.
    const std::int64_t lag = now - (clock_ns() + span);
    // The anchor moves back by exactly the overshoot, so the block ends at `now`, and the window
    // restarts.
    if (lag < 0) {
        anchor_ns += lag;
        window_start_ns = 0;
        return;
    }
    // The first lag of a window sets the minimum; later ones can only lower it.
    if (window_start_ns == 0 || lag < min_lag_ns) min_lag_ns = lag;
    if (window_start_ns == 0) window_start_ns = now;
    // Nothing moves until the window has lasted kGapWindowNs.
    if (now - window_start_ns < kGapWindowNs) return;
    // Example: a minimum lag of 300 ms at 48000 Hz adds 14,400 frames, moving the clock 300 ms
    // forward. A minimum of 150 ms is below kGapNs and is ignored.
    if (min_lag_ns >= kGapNs)
        frames += static_cast<std::uint64_t>(static_cast<i128>(min_lag_ns) * rate / 1'000'000'000);
    // The window restarts either way, so the next decision rests on fresh lags.
    window_start_ns = 0;
}

// The fast path passes libpulse's buffer straight through when nothing is carried, the bytes are
// whole frames and the pointer is aligned. Otherwise the bytes join carry_, and only its whole
// frames go out. In both paths keep_time runs before the time is read, and frames advance
// afterwards, so `at` is the first frame's time.
void RecordStream::deliver(const std::uint8_t* data, std::size_t bytes) {
    // Without a data callback nothing accumulates and the clock does not advance.
    if (!on_data_) return;
    if (carry_.empty() && bytes % frame_bytes_ == 0 && reinterpret_cast<std::uintptr_t>(data) % align_ == 0) {
        clock_.keep_time(monotonic_ns(), bytes / frame_bytes_);
        const std::int64_t at = clock_.clock_ns();
        clock_.frames += bytes / frame_bytes_;
        on_data_(data, bytes, at);
        return;
    }
    carry_.insert(carry_.end(), data, data + bytes);
    // Example: 10 carried bytes with 4-byte frames give 8 whole bytes; 2 remain for the next call.
    std::size_t whole = carry_.size() / frame_bytes_ * frame_bytes_;
    if (whole == 0) return;
    clock_.keep_time(monotonic_ns(), whole / frame_bytes_);
    const std::int64_t at = clock_.clock_ns();
    clock_.frames += whole / frame_bytes_;
    // carry_.data() is the start of an operator new allocation, which is aligned for any sample
    // size.
    on_data_(carry_.data(), whole, at);
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(whole));
}

// Only native-endian formats are produced; any other SampleType gives PA_SAMPLE_INVALID.
pa_sample_format_t pulse_format(SampleType t) {
    switch (t) {
        case SampleType::U8:
            return PA_SAMPLE_U8;
        case SampleType::I16:
            return PA_SAMPLE_S16NE;
        case SampleType::I32:
            return PA_SAMPLE_S32NE;
        case SampleType::F32:
            return PA_SAMPLE_FLOAT32NE;
        default:
            return PA_SAMPLE_INVALID;
    }
}

// Both endiannesses map to the same type; any format not listed falls through to F32.
SampleType sample_type_of(pa_sample_format_t f) {
    switch (f) {
        case PA_SAMPLE_U8:
            return SampleType::U8;
        case PA_SAMPLE_ALAW:
        case PA_SAMPLE_ULAW:  // decoded to 16 bits by the server
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE:
            return SampleType::I16;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
            return SampleType::I32;
        // 24-bit samples fit a 32-bit float exactly; there is no 24-bit sample type.
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE:
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE:
        default:
            return SampleType::F32;
    }
}

}  // namespace tesmors::platform::audio::pulse
