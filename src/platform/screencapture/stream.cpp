/*
 * Captures the default output device's sound through a PulseAudio record stream on that sink's
 * monitor source and passes it to the registered outputs. start_capture runs start on a detached
 * thread. start opens the monitor, waits up to kFirstSoundWithin for a first block, then starts a
 * follower thread. The follower reopens the record stream when the server listener fires, the
 * shared connection changes or the stream fails. deliver runs on the PulseAudio loop thread,
 * splits interleaved frames into per-channel SampleBuffers and posts each one to the audio
 * outputs' serial queues. mutex_ guards record_, outputs_, starting_ and delivered_; follow_mutex_
 * guards recheck_ and stopping_.
 */
#include <chrono>
#include <thread>

#include "platform/audio/pulse.hpp"
#include "platform/screencapture/screencapture.hpp"

namespace tesmors::platform::screencapture {

namespace pulse = audio::pulse;

SampleBuffer::SampleBuffer(std::vector<std::vector<float>> channels, Time presentation_time)
    : planes_(std::make_shared<const std::vector<std::vector<float>>>(std::move(channels))), pts_(presentation_time) {}

// Fills list with one single-channel entry per plane, each pointing into the shared planes. block
// receives a shared_ptr that aliases planes_, so the samples stay alive while the block is held.
// Example: two planes of 480 floats give number_buffers 2 and a byte size of 1920 in each entry.
// The third parameter is ignored.
std::int32_t SampleBuffer::audio_buffer_list_with_retained_block_buffer(std::span<AudioBuffer> list,
                                                                        std::uint32_t& number_buffers, std::uint32_t,
                                                                        BlockBuffer& block) const {
    // The block is released first, so it holds nothing on either error return.
    block.release();
    if (!planes_ || planes_->empty()) return status::no_data;
    // list must have room for every plane; nothing is written when it is too small.
    if (list.size() < planes_->size()) return status::array_too_small;
    for (std::size_t i = 0; i < planes_->size(); ++i) {
        const auto& p = (*planes_)[i];
        list[i] = {1, static_cast<std::uint32_t>(p.size() * sizeof(float)), p.data()};
    }
    number_buffers = static_cast<std::uint32_t>(planes_->size());
    block = BlockBuffer(std::shared_ptr<const void>(planes_, planes_.get()));
    return status::ok;
}

Stream::Stream(ContentFilter filter, StreamConfiguration config) : filter_(std::move(filter)), config_(config) {}

std::shared_ptr<Stream> Stream::create(const ContentFilter& filter, const StreamConfiguration& config) {
    return std::shared_ptr<Stream>(new Stream(filter, config));
}

Stream::~Stream() {
    // Set before the follower is woken; the follower runs under a GiveUpWhen built on this flag.
    giving_up_ = true;
    {
        std::lock_guard lock(follow_mutex_);
        stopping_ = true;
    }
    follow_cv_.notify_all();
    // The follower is detached when the last reference is dropped on the follower thread itself,
    // since a thread cannot join itself.
    if (follower_.joinable()) {
        if (follower_.get_id() == std::this_thread::get_id())
            follower_.detach();
        else
            follower_.join();
    }
    if (conn_) conn_->remove_server_listener(listener_);

    // record_ and outputs_ are moved out under mutex_ and destroyed after it is released, so the
    // record stream is never torn down while holding the lock that deliver also takes.
    std::unique_ptr<pulse::RecordStream> record;
    std::vector<Output> outputs;
    {
        std::lock_guard lock(mutex_);
        record = std::move(record_);
        outputs = std::move(outputs_);
    }
    // After this no block reaches deliver(); then let the queues finish what they hold.
    record.reset();
    // Queued tasks hold this and raw output pointers, so each queue is drained before the outputs
    // are released.
    for (auto& o : outputs)
        if (o.queue) o.queue->barrier();
    outputs.clear();
}

// Rejects a null output and an exact output/type pair already present; the same output may be
// added once per type. Without a queue, the output gets a new SerialQueue of its own.
std::optional<CaptureError> Stream::add_stream_output(std::shared_ptr<StreamOutput> output, OutputType type,
                                                      std::shared_ptr<SerialQueue> queue) {
    if (!output) return CaptureError{"The stream output is missing"};
    if (!queue) queue = std::make_shared<SerialQueue>();
    std::lock_guard lock(mutex_);
    for (const auto& o : outputs_)
        if (o.output == output && o.type == type) return CaptureError{"The stream output was already added"};
    outputs_.push_back({std::move(output), type, std::move(queue)});
    return std::nullopt;
}

// starting_ is tested and set under mutex_, so only one start runs. A second caller gets its error
// on a fresh thread, so its completion never runs on the calling thread.
void Stream::start_capture(std::function<void(std::optional<CaptureError>)> completion) {
    bool busy;
    {
        std::lock_guard lock(mutex_);
        busy = starting_;
        starting_ = true;
    }
    if (busy) {
        std::thread([completion = std::move(completion)] {
            if (completion) completion(CaptureError{"The stream is already capturing"});
        }).detach();
        return;
    }
    // The caller's give-up flag goes along: a stop that cuts its start short reaches this too.
    std::thread([self = shared_from_this(), completion = std::move(completion),
                 give_up = pulse::GiveUpWhen::current()]() mutable {
        std::optional<pulse::GiveUpWhen> giving_up;
        if (give_up) giving_up.emplace(*give_up);
        auto error = self->start();
        // starting_ is cleared only on failure, so after a successful start every later
        // start_capture reports that the stream is already capturing.
        if (error) {
            std::lock_guard lock(self->mutex_);
            self->starting_ = false;
        }
        // Not held while the completion runs, so the caller's release really ends the stream.
        self.reset();
        if (completion) completion(std::move(error));
    }).detach();
}

// Succeeds without opening anything when audio capture is off. Otherwise it checks the format,
// opens the monitor, then waits in 50 ms slices for a first block, checking the caller's give-up
// flag on each pass.
std::optional<CaptureError> Stream::start() {
    if (config_.excludes_current_process_audio)
        return CaptureError{"Leaving out this program's own sound is not supported"};
    if (!config_.captures_audio) return std::nullopt;
    // channel_count must lie in 1..PA_CHANNELS_MAX, so the uint8_t cast of the sample spec keeps
    // its value; the sample rate must be nonzero.
    if (config_.channel_count == 0 || config_.channel_count > PA_CHANNELS_MAX || config_.sample_rate == 0)
        return CaptureError{"The audio format of the stream configuration is not supported"};
    if (auto error = open_default_monitor(true)) return error;
    {
        const std::atomic<bool>* give_up = pulse::GiveUpWhen::current();
        const auto deadline = std::chrono::steady_clock::now() + kFirstSoundWithin;
        std::unique_lock lock(mutex_);
        // Reaching the deadline with no block is not an error; start still goes on and succeeds.
        while (!delivered_ && std::chrono::steady_clock::now() < deadline) {
            if (give_up && give_up->load()) return CaptureError{"Starting the capture was cut short"};
            delivered_cv_.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
    // Nobody listened during the wait: the follower looks once at once, so a default sink chosen
    // meanwhile (or a stream that failed) is taken up from the start.
    listener_ = conn_->add_server_listener([this] { request_recheck(); });
    request_recheck();
    // The follower uses this; the destructor joins it before any member is released.
    follower_ = std::thread([this] { follow(); });
    return std::nullopt;
}

// Looks up the default sink's monitor and replaces the record stream unless force is false, the
// stream has not failed and the monitor is unchanged. A change of shared connection always forces
// a reopen.
std::optional<CaptureError> Stream::open_default_monitor(bool force) {
    auto conn = pulse::Connection::shared();
    if (!conn) return CaptureError{"Failed to connect to the sound server: " + conn.error().description()};
    if (*conn != conn_) {
        // A new connection (the server came back): listen there from now on.
        if (conn_ && listener_) {
            conn_->remove_server_listener(listener_);
            listener_ = (*conn)->add_server_listener([this] { request_recheck(); });
        }
        conn_ = *conn;
        force = true;
    }
    auto defaults = pulse::server_defaults(*conn_);
    if (!defaults)
        return CaptureError{"Failed to read the sound server's defaults: " + pulse::error_text(defaults.error())};
    if (defaults->default_sink.empty()) return CaptureError{"There is no output device whose sound could be captured"};
    // The default sink's own monitor, as the server names it.
    auto sink = pulse::sink_by_name(*conn_, defaults->default_sink);
    if (!sink || sink->monitor_source.empty()) return CaptureError{"The default output device is no longer available"};
    if (!force && !record_failed_ && sink->monitor_source == monitor_) return std::nullopt;

    // The old stream goes first, so the two never deliver at the same time.
    std::unique_ptr<pulse::RecordStream> old;
    {
        std::lock_guard lock(mutex_);
        old = std::move(record_);
    }
    old.reset();

    // Native-endian 32-bit float samples, interleaved, as deliver expects them.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, config_.sample_rate, static_cast<std::uint8_t>(config_.channel_count)};
    pa_channel_map map;
    if (config_.channel_count == 2)
        pa_channel_map_init_stereo(&map);
    else
        pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    // Cleared before the open, so only a failure of the new stream can set it again.
    record_failed_ = false;
    auto record = pulse::RecordStream::open(
        conn_, sink->monitor_source, spec, &map, 0, false,
        [this](const void* data, std::size_t bytes, std::int64_t capture_ns) {
            deliver(static_cast<const float*>(data), bytes / sizeof(float), capture_ns);
        },
        [this](int) {
            // Runs on the loop thread. The follower then polls and reopens, even on the same
            // monitor.
            record_failed_ = true;
            request_recheck();
        });
    if (!record) return CaptureError{"Failed to capture the output sound: " + pulse::error_text(record.error())};
    // monitor_ changes only after a successful open, so a failed open to a new monitor is tried
    // again on the next recheck.
    monitor_ = sink->monitor_source;
    std::lock_guard lock(mutex_);
    record_ = std::move(*record);
    return std::nullopt;
}

void Stream::request_recheck() {
    {
        std::lock_guard lock(follow_mutex_);
        recheck_ = true;
    }
    follow_cv_.notify_all();
}

void Stream::follow() {
    pulse::GiveUpWhen give_up(giving_up_);
    std::unique_lock lock(follow_mutex_);
    for (;;) {
        bool capturing;
        {
            std::lock_guard l(mutex_);
            // open_default_monitor swaps record_ under mutex_, so it is read under that lock here.
            capturing = record_ != nullptr && !record_failed_;
        }
        // Without a live stream (no default sink, or the server gone), look again every second.
        if (capturing)
            follow_cv_.wait(lock, [this] { return recheck_ || stopping_; });
        else
            follow_cv_.wait_for(lock, std::chrono::seconds(1), [this] { return recheck_ || stopping_; });
        // stopping_ wins over a pending recheck, so a wake from the destructor always ends the
        // loop.
        if (stopping_) return;
        recheck_ = false;
        // follow_mutex_ is released while reopening, so request_recheck from the listener or the
        // failure callback never blocks on it. A request that arrives meanwhile sets recheck_ and
        // is handled on the next pass.
        lock.unlock();
        (void)open_default_monitor(false);
        lock.lock();
    }
}

// Loop thread. PulseAudio hands over interleaved frames; the outputs get one buffer per channel,
// stamped with the capture time of its first frame in frames of the monotonic clock, so a
// stretch where the sink was silent and delivered nothing shows as a jump.
void Stream::deliver(const float* samples, std::size_t count, std::int64_t capture_ns) {
    const std::size_t channels = config_.channel_count;
    // A trailing partial frame is dropped; fewer samples than one frame deliver nothing.
    const std::size_t frames = count / channels;
    if (frames == 0) return;
    std::vector<std::vector<float>> planes(channels, std::vector<float>(frames));
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < channels; ++c) planes[c][f] = samples[f * channels + c];
    const std::int64_t rate = config_.sample_rate;
    // The product of nanoseconds and rate can exceed int64 (10^18 ns times 48000), so it is
    // computed in 128 bits. At 48000 Hz, 2,000,000,000 ns gives 96,000 frames.
    __extension__ __int128 at = capture_ns;
    auto buffer = std::make_shared<const SampleBuffer>(
        std::move(planes), Time{static_cast<std::int64_t>(at * rate / 1'000'000'000), static_cast<std::int32_t>(rate)});

    std::lock_guard lock(mutex_);
    if (!delivered_) {
        // The first block releases start's wait for sound.
        delivered_ = true;
        delivered_cv_.notify_all();
    }
    for (const auto& o : outputs_) {
        if (o.type != OutputType::Audio) continue;
        // The task keeps a raw output pointer and this; the destructor's barriers keep both valid
        // until every queued call has run.
        StreamOutput* out = o.output.get();
        o.queue->async(
            [out, this, buffer] { out->stream_did_output_sample_buffer(*this, *buffer, OutputType::Audio); });
    }
}

}  // namespace tesmors::platform::screencapture
