// The audio input layer over PulseAudio. Devices are the server's sources (input) and sinks
// (output); a sink opened for input records its monitor source. Monitor sources are not listed
// on their own: their sink stands for them.
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/layer.hpp"
#include "platform/audio/pulse.hpp"

namespace tesmors::platform::audio {

namespace {

using pulse::Connection;
using pulse::DeviceInfo;

// Sources and sinks have separate index spaces on the server; sinks carry the top bit.
constexpr DeviceId kSinkBit = 0x80000000u;

// Example: sink index 3 becomes 0x80000003.
bool is_sink(DeviceId id) { return (id & kSinkBit) != 0; }

// A device offers exactly its server format: its channel count, its one rate as both minimum and
// maximum, an unknown buffer range, and the sample type its format is read as.
DeviceConfigRange range_of(const DeviceInfo& d) {
    return {d.spec.channels, d.spec.rate, d.spec.rate, BufferRange::unknown(), pulse::sample_type_of(d.spec.format)};
}

// With minimum and maximum equal, this is the device's own rate.
DeviceConfig config_of(const DeviceInfo& d) { return range_of(d).at_max_rate(); }

StreamTime monotonic_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return {ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec)};
}

// Example: 2,500,000,000 ns gives 2 s and 500,000,000 ns.
StreamTime time_of(std::int64_t ns) { return {ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)}; }

// Used for device lookups: a missing or killed device becomes DeviceNotAvailable, and anything
// else becomes backend text.
AudioError lookup_error(int e) {
    if (e == PA_ERR_NOENTITY || e == PA_ERR_KILLED) return AudioError(AudioError::Kind::DeviceNotAvailable);
    return AudioError::backend(pulse::error_text(e));
}

// Maps the errors of opening a record stream onto the layer's kinds.
AudioError build_error(int e) {
    switch (e) {
        case PA_ERR_NOENTITY:
        case PA_ERR_KILLED:
            return AudioError(AudioError::Kind::DeviceNotAvailable);
        case PA_ERR_NOTSUPPORTED:
            return AudioError(AudioError::Kind::StreamConfigNotSupported);
        case PA_ERR_INVALID:
            return AudioError(AudioError::Kind::InvalidArgument);
        case PA_ERR_TOOLARGE:
            return AudioError(AudioError::Kind::StreamIdOverflow);  // the source's stream limit
        default:
            return AudioError::backend(pulse::error_text(e));
    }
}

// Used for failures reported while a stream runs.
AudioError stream_error(int e) {
    if (e == PA_ERR_KILLED || e == PA_ERR_NOENTITY) return AudioError(AudioError::Kind::DeviceNotAvailable);
    return AudioError::backend(pulse::error_text(e));
}

// Used for failures of start(), where a vanished device is reported as the stream's device.
AudioError play_error(int e) {
    if (e == PA_ERR_KILLED || e == PA_ERR_NOENTITY) return AudioError(AudioError::Kind::StreamDeviceNotAvailable);
    return AudioError::backend(pulse::error_text(e));
}

// Takes a stream's blocks from the loop thread and calls the data callback with them on a
// thread of its own. The recorders' callback writes a file, and a write the kernel holds up (a
// busy disk) must not hold the loop's lock: every call on the server and every stream's drop
// waits for it.
class Delivery {
public:
    // The thread starts in the body, after every member exists, because run reads them at once.
    Delivery(DataCallback data, SampleType sample_type)
        : data_(std::move(data)), sample_type_(sample_type), width_(sample_type_width(sample_type)) {
        thread_ = std::thread([this] { run(); });
    }
    ~Delivery() { close(); }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    // Loop thread: queues a copy of the block.
    void push(const void* bytes, std::size_t n, std::int64_t capture_ns) {
        // Both times are taken before the mutex: the delivery instant now and the capture instant
        // from the stream's clock.
        const InputTimes times{monotonic_now(), time_of(capture_ns)};
        {
            std::lock_guard lock(mutex_);
            // A callback held up for this long loses blocks; the track's clock shows the hole.
            if (closed_ || !data_ || queued_bytes_ + n > kMaxQueuedBytes) return;
            std::vector<std::uint8_t> copy;
            // A spare buffer is reused, and assign keeps its capacity, so the loop thread usually
            // avoids an allocation.
            if (!spare_.empty()) {
                copy = std::move(spare_.back());
                spare_.pop_back();
            }
            const auto* p = static_cast<const std::uint8_t*>(bytes);
            copy.assign(p, p + n);
            queue_.push_back({std::move(copy), times});
            queued_bytes_ += n;
        }
        // Notified after the mutex is released, so the woken thread does not block on it right
        // away.
        cv_.notify_one();
    }

    // Returns once the blocks queued by now are delivered, or after `within`.
    void drain(std::chrono::milliseconds within) {
        std::unique_lock lock(mutex_);
        // busy_ matters because a block already taken off the queue may still be in the callback;
        // a closed delivery ends the wait at once.
        idle_.wait_for(lock, within, [this] { return closed_ || (queue_.empty() && !busy_); });
    }

    // Delivers what is queued, ends the thread and releases the callback; blocks pushed later
    // are dropped.
    void close() {
        {
            // The destructor calls close again; the second call finds the thread joined and data_
            // null.
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        cv_.notify_one();
        // run only exits once the queue is empty, so the join waits for every block queued before
        // the close.
        if (thread_.joinable()) thread_.join();
        // Released after the join, so the callback is never destroyed while it runs.
        data_ = nullptr;
    }

private:
    // Example: 48 kHz stereo F32 arrives at 384,000 bytes a second, so 16 MiB is about 43 seconds
    // of backlog.
    static constexpr std::size_t kMaxQueuedBytes = 16u << 20;
    static constexpr std::size_t kSpares = 8;
    struct Block {
        std::vector<std::uint8_t> bytes;
        InputTimes times;
    };

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return closed_ || !queue_.empty(); });
            // Reached only when closed with nothing queued, so queued blocks are always delivered
            // first.
            if (queue_.empty()) return;
            Block b = std::move(queue_.front());
            queue_.pop_front();
            queued_bytes_ -= b.bytes.size();
            busy_ = true;
            // The callback runs without the mutex, so push on the loop thread never waits for it.
            lock.unlock();
            // InputData takes a sample count; for example, 3840 bytes of F32 are 960 samples.
            data_(InputData(b.bytes.data(), b.bytes.size() / width_, sample_type_), b.times);
            lock.lock();
            busy_ = false;
            if (queue_.empty()) idle_.notify_all();
            // At most kSpares buffers are kept for reuse; the rest are freed.
            if (spare_.size() < kSpares) spare_.push_back(std::move(b.bytes));
        }
    }

    DataCallback data_;
    SampleType sample_type_;
    std::size_t width_;
    std::mutex mutex_;  // the rest
    std::condition_variable cv_;
    std::condition_variable idle_;  // the queue emptied
    bool busy_ = false;             // a block is in the callback
    std::deque<Block> queue_;
    std::size_t queued_bytes_ = 0;
    std::vector<std::vector<std::uint8_t>> spare_;
    bool closed_ = false;
    std::thread thread_;
};

// Hands a record stream's blocks to the delivery thread with their times.
pulse::RecordStream::OnData block_handler(Delivery* delivery) {
    // The raw pointer must outlive the record stream; each owner destroys its record stream before
    // closing the delivery.
    return
        [delivery](const void* bytes, std::size_t n, std::int64_t capture_ns) { delivery->push(bytes, n, capture_ns); };
}

class PulseInputStream final : public InputStream {
public:
    PulseInputStream(std::unique_ptr<Delivery> delivery, std::unique_ptr<pulse::RecordStream> rec)
        : delivery_(std::move(delivery)), rec_(std::move(rec)) {}
    ~PulseInputStream() override {
        rec_.reset();  // no block is queued after this
        // close runs after the record stream is gone, then delivers what is still queued.
        delivery_->close();
    }
    Status<AudioError> play() override {
        auto r = rec_->start();
        if (r) return Unit{};
        return play_error(r.error());
    }
    // Blocks carry capture times from the sample clock.
    bool keeps_time() const override { return true; }
    void drain(std::chrono::milliseconds within) override { delivery_->drain(within); }

private:
    std::unique_ptr<Delivery> delivery_;
    std::unique_ptr<pulse::RecordStream> rec_;
};

// A stream on the default input that outlives its device: when the source goes away (the
// microphone unplugged), it opens the new default input in the same format. A monitor of an
// output is no input: then it takes another real source, or waits, delivering nothing, until
// one comes. The recording's clock shows the wait as a gap.
class FollowingInputStream final : public InputStream {
public:
    // Fixed at open and reused by every reopen, so the recording keeps one format when the device
    // changes.
    struct Format {
        pa_sample_spec spec;
        std::optional<pa_channel_map> map;
        std::uint32_t fragment_frames;
        SampleType sample_type;
    };

    // Opens a corked stream on the named source and fails like a plain stream if that fails. Only
    // then are the server listener and the follower thread started. Both capture a raw pointer,
    // which stays valid because the destructor joins the follower and removes the listener before
    // members go away.
    static Result<std::unique_ptr<InputStream>, AudioError> open(std::shared_ptr<Connection> c,
                                                                 const std::string& source, Format format,
                                                                 DataCallback data, ErrorCallback error) {
        std::unique_ptr<FollowingInputStream> s(new FollowingInputStream(std::move(c), format));
        s->delivery_ = std::make_unique<Delivery>(std::move(data), format.sample_type);
        s->error_ = std::move(error);
        auto rec = s->open_record(source, true);
        if (!rec) return build_error(rec.error());
        s->record_ = std::move(*rec);
        // A listener id of 0 means no server events arrive; then only stream failures and the
        // one-second retry lead to reopening.
        s->listener_ = s->conn_->add_server_listener([raw = s.get()] { raw->request_recheck(); });
        s->follower_ = std::thread([raw = s.get()] { raw->follow(); });
        return std::unique_ptr<InputStream>(std::move(s));
    }

    // Teardown order: stop the follower, remove the listener, take the stream under the mutex and
    // destroy it outside, then close the delivery.
    ~FollowingInputStream() override {
        // A follower in a call on the server (a stalled one, say) leaves it at once.
        giving_up_ = true;
        {
            std::lock_guard lock(follow_mutex_);
            // Set under follow_mutex_, so a follower about to wait cannot miss it.
            stopping_ = true;
        }
        follow_cv_.notify_all();
        if (follower_.joinable()) follower_.join();
        // After the join, conn_ and listener_ no longer change.
        conn_->remove_server_listener(listener_);
        std::unique_ptr<pulse::RecordStream> record;
        {
            std::lock_guard lock(mutex_);
            record = std::move(record_);
        }
        record.reset();  // no block arrives after this
        delivery_->close();
    }

    Status<AudioError> play() override {
        std::lock_guard lock(mutex_);
        // record_ is null after a reopen that found a source but could not open it.
        if (!record_) return AudioError(AudioError::Kind::StreamDeviceNotAvailable);
        auto r = record_->start();
        if (!r) return play_error(r.error());
        // playing_ makes later reopens open uncorked.
        playing_ = true;
        return Unit{};
    }
    bool keeps_time() const override { return true; }
    void drain(std::chrono::milliseconds within) override { delivery_->drain(within); }

private:
    FollowingInputStream(std::shared_ptr<Connection> c, Format f) : conn_(std::move(c)), format_(f) {}

    Result<std::unique_ptr<pulse::RecordStream>, int> open_record(const std::string& source, bool corked) {
        return pulse::RecordStream::open(conn_, source, format_.spec, format_.map ? &*format_.map : nullptr,
                                         format_.fragment_frames, corked, block_handler(delivery_.get()),
                                         [this](int e) {
                                             if (error_) error_(stream_error(e));
                                             failed_ = true;
                                             request_recheck();
                                         });
    }

    void request_recheck() {
        {
            std::lock_guard lock(follow_mutex_);
            recheck_ = true;
        }
        follow_cv_.notify_all();
    }

    // The default source if it is a real input, else the first real input, else none.
    std::optional<std::string> pick_input() {
        // The default counts only if it is not a sink's monitor; a failed query falls through to
        // the full list.
        auto defaults = pulse::server_defaults(*conn_);
        if (defaults && !defaults->default_source.empty()) {
            auto s = pulse::source_by_name(*conn_, defaults->default_source);
            if (s && s->monitor_of_sink == PA_INVALID_INDEX) return s->name;
        }
        auto all = pulse::list_sources(*conn_);
        if (!all) return std::nullopt;
        for (const auto& s : *all)
            if (s.monitor_of_sink == PA_INVALID_INDEX) return s.name;
        return std::nullopt;
    }

    // Runs on the follower thread. It fetches the connection again, possibly a new one, moves the
    // listener when it changed, then swaps the dead stream for one on the chosen input. With no
    // input found, the old stream is kept and failed_ stays set.
    void reopen() {
        auto c = Connection::shared();
        if (!c) return;
        // Compares the shared_ptrs, that is, whether they point at the same connection.
        if (*c != conn_) {
            // The server came back: listen on the new connection.
            conn_->remove_server_listener(listener_);
            conn_ = *c;
            listener_ = conn_->add_server_listener([this] { request_recheck(); });
        }
        auto source = pick_input();
        if (!source) return;
        std::unique_ptr<pulse::RecordStream> old;
        {
            std::lock_guard lock(mutex_);
            old = std::move(record_);
        }
        old.reset();  // the two never deliver at the same time
        bool corked;
        {
            std::lock_guard lock(mutex_);
            corked = !playing_;
        }
        // Cleared before the open rather than after, so a failure the new stream reports right
        // after opening is not overwritten.
        failed_ = false;
        auto rec = open_record(*source, corked);
        if (!rec) {
            // The follower tries again within a second.
            failed_ = true;
            return;
        }
        std::lock_guard lock(mutex_);
        record_ = std::move(*rec);
    }

    void follow() {
        // Installed for this thread, so server calls in reopen return quickly once the destructor
        // sets giving_up_.
        pulse::GiveUpWhen give_up(giving_up_);
        std::unique_lock lock(follow_mutex_);
        for (;;) {
            // While without a source, look again every second as well.
            if (failed_)
                follow_cv_.wait_for(lock, std::chrono::seconds(1), [this] { return recheck_ || stopping_; });
            else
                follow_cv_.wait(lock, [this] { return recheck_ || stopping_; });
            if (stopping_) return;
            // Cleared before reopening, so a request arriving during reopen causes another pass.
            recheck_ = false;
            if (!failed_) continue;  // the stream's own source is still there
            // Released during reopen, which takes the loop lock; the loop thread takes
            // follow_mutex_ in request_recheck, so holding both here could deadlock.
            lock.unlock();
            reopen();
            lock.lock();
        }
    }

    std::shared_ptr<Connection> conn_;  // follower thread (and construction) only
    Format format_;
    std::unique_ptr<Delivery> delivery_;
    ErrorCallback error_;  // loop thread only
    std::mutex mutex_;     // record_, playing_
    std::unique_ptr<pulse::RecordStream> record_;
    bool playing_ = false;
    // Atomic because the loop thread and the follower both write it.
    std::atomic<bool> failed_{false};
    std::mutex follow_mutex_;
    std::condition_variable follow_cv_;
    bool recheck_ = false;
    bool stopping_ = false;
    std::atomic<bool> giving_up_{false};
    std::thread follower_;
    std::uint64_t listener_ = 0;
};

class PulseLayer final : public Layer {
public:
    // Sources are listed by index without monitors, and sinks with the top bit set. A failed list
    // is reported as backend text.
    Result<std::vector<DeviceId>, AudioError> devices() override {
        auto c = Connection::shared();
        if (!c) return c.error();
        auto sources = pulse::list_sources(**c);
        if (!sources) return AudioError::backend(pulse::error_text(sources.error()));
        auto sinks = pulse::list_sinks(**c);
        if (!sinks) return AudioError::backend(pulse::error_text(sinks.error()));
        std::vector<DeviceId> out;
        for (const auto& s : *sources)
            if (s.monitor_of_sink == PA_INVALID_INDEX) out.push_back(s.index);
        for (const auto& s : *sinks) out.push_back(s.index | kSinkBit);
        return out;
    }

    std::optional<DeviceId> default_input_device() override {
        auto c = Connection::shared();
        if (!c) return std::nullopt;
        auto d = pulse::server_defaults(**c);
        if (!d || d->default_source.empty()) return std::nullopt;
        auto s = pulse::source_by_name(**c, d->default_source);
        if (!s) return std::nullopt;
        return s->index;
    }

    std::optional<DeviceId> default_output_device() override {
        auto c = Connection::shared();
        if (!c) return std::nullopt;
        auto d = pulse::server_defaults(**c);
        if (!d || d->default_sink.empty()) return std::nullopt;
        auto s = pulse::sink_by_name(**c, d->default_sink);
        if (!s) return std::nullopt;
        return s->index | kSinkBit;
    }

    // Prefers the description. A missing device is reported as backend text with the no-entity
    // message, not as DeviceNotAvailable.
    Result<std::string, AudioError> name(DeviceId id) override {
        auto info = lookup(id);
        if (!info)
            return info.error().kind() == AudioError::Kind::DeviceNotAvailable
                       ? AudioError::backend(pulse::error_text(PA_ERR_NOENTITY))
                       : info.error();
        return info->description.empty() ? info->name : info->description;
    }

    Result<std::vector<DeviceConfigRange>, AudioError> supported_input_configs(DeviceId id) override {
        auto info = lookup(id);
        if (!info) return info.error();
        // A sink id has no input configurations here, and a source id has no output ones.
        if (is_sink(id)) return std::vector<DeviceConfigRange>{};
        return std::vector<DeviceConfigRange>{range_of(*info)};
    }

    Result<std::vector<DeviceConfigRange>, AudioError> supported_output_configs(DeviceId id) override {
        auto info = lookup(id);
        if (!info) return info.error();
        if (!is_sink(id)) return std::vector<DeviceConfigRange>{};
        return std::vector<DeviceConfigRange>{range_of(*info)};
    }

    Result<DeviceConfig, AudioError> default_input_config(DeviceId id) override {
        auto info = lookup(id);
        if (!info) return info.error();
        if (is_sink(id)) return AudioError(AudioError::Kind::StreamTypeNotSupported);
        return config_of(*info);
    }

    Result<DeviceConfig, AudioError> default_output_config(DeviceId id) override {
        auto info = lookup(id);
        if (!info) return info.error();
        if (!is_sink(id)) return AudioError(AudioError::Kind::StreamTypeNotSupported);
        return config_of(*info);
    }

    Result<std::unique_ptr<InputStream>, AudioError> build_input_stream(DeviceId id, const StreamParams& params,
                                                                        SampleType sample_type, DataCallback data,
                                                                        ErrorCallback error) override {
        return build(id, params, sample_type, std::move(data), std::move(error), false);
    }

    Result<std::unique_ptr<InputStream>, AudioError> build_default_input_stream(DeviceId id, const StreamParams& params,
                                                                                SampleType sample_type,
                                                                                DataCallback data,
                                                                                ErrorCallback error) override {
        // An output's sound is followed by the screen-capture source, not here.
        return build(id, params, sample_type, std::move(data), std::move(error), !is_sink(id));
    }

private:
    Result<std::unique_ptr<InputStream>, AudioError> build(DeviceId id, const StreamParams& params,
                                                           SampleType sample_type, DataCallback data,
                                                           ErrorCallback error, bool follow_default) {
        pa_sample_spec spec{pulse::pulse_format(sample_type), params.sample_rate,
                            static_cast<std::uint8_t>(params.channels)};
        // Channels are checked before the cast truncates them; 300 would otherwise wrap to 44.
        if (spec.format == PA_SAMPLE_INVALID || params.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
            return AudioError(AudioError::Kind::StreamConfigNotSupported);
        auto c = Connection::shared();
        if (!c) return c.error();
        // Uses the same connection the stream is opened on.
        auto info = lookup(**c, id);
        if (!info) return info.error();
        // A sink records through its monitor source; a sink without one is refused.
        const std::string& source = is_sink(id) ? info->monitor_source : info->name;
        if (source.empty()) return AudioError(AudioError::Kind::StreamTypeNotSupported);
        std::optional<pa_channel_map> map;
        // The device's map is used only when its channel count matches; otherwise the server's
        // default map applies.
        if (info->map.channels == params.channels) map = info->map;

        if (follow_default) {
            // buffer_size.frames of 0 means about 20 ms.
            FollowingInputStream::Format format{spec, map, params.buffer_size.frames, sample_type};
            return FollowingInputStream::open(*c, source, format, std::move(data), std::move(error));
        }
        auto delivery = std::make_unique<Delivery>(std::move(data), sample_type);
        // An empty error callback is ignored.
        auto on_failure = [error = std::move(error)](int e) {
            if (error) error(stream_error(e));
        };
        auto rec = pulse::RecordStream::open(*c, source, spec, map ? &*map : nullptr, params.buffer_size.frames, true,
                                             block_handler(delivery.get()), std::move(on_failure));
        if (!rec) return build_error(rec.error());
        return std::unique_ptr<InputStream>(new PulseInputStream(std::move(delivery), std::move(*rec)));
    }

    Result<DeviceInfo, AudioError> lookup(DeviceId id) {
        auto c = Connection::shared();
        if (!c) return c.error();
        return lookup(**c, id);
    }

    static Result<DeviceInfo, AudioError> lookup(const Connection& c, DeviceId id) {
        // The top bit is stripped to recover the server's sink index.
        auto r = is_sink(id) ? pulse::sink_by_index(c, id & ~kSinkBit) : pulse::source_by_index(c, id);
        if (!r) return lookup_error(r.error());
        return std::move(*r);
    }
};

// Guards installed_layer.
std::mutex& layer_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<Layer>& installed_layer() {
    // Allocated and never destroyed, so it stays usable during static destruction.
    static auto* layer = new std::shared_ptr<Layer>();
    return *layer;
}

}  // namespace

std::shared_ptr<Layer> pulse_layer() {
    // One PulseLayer for the process, never freed.
    static auto* layer = new std::shared_ptr<Layer>(std::make_shared<PulseLayer>());
    return *layer;
}

std::shared_ptr<Layer> system_layer() {
    std::lock_guard lock(layer_mutex());
    if (!installed_layer()) return pulse_layer();
    return installed_layer();
}

// Returns the layer in force before, which is the PulseAudio one when nothing was installed.
// Installing null brings back the PulseAudio layer, because system_layer falls back to it.
std::shared_ptr<Layer> replace_system_layer(std::shared_ptr<Layer> layer) {
    std::lock_guard lock(layer_mutex());
    auto previous = installed_layer() ? installed_layer() : pulse_layer();
    installed_layer() = std::move(layer);
    return previous;
}

}  // namespace tesmors::platform::audio
