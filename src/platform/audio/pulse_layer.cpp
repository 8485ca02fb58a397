// The audio input layer over PulseAudio. Devices are the server's sources (input) and sinks
// (output); a sink opened for input records its monitor source. Monitor sources are not listed
// on their own: their sink stands for them.
#include <ctime>
#include <mutex>

#include "platform/audio/layer.hpp"
#include "platform/audio/pulse.hpp"

namespace tesmors::platform::audio {

namespace {

__extension__ typedef __int128 i128;

using pulse::Connection;
using pulse::DeviceInfo;

// Sources and sinks have separate index spaces on the server; sinks carry the top bit.
constexpr DeviceId kSinkBit = 0x80000000u;

bool is_sink(DeviceId id) { return (id & kSinkBit) != 0; }

DeviceConfigRange range_of(const DeviceInfo& d) {
    return {d.spec.channels, d.spec.rate, d.spec.rate, BufferRange::unknown(), pulse::sample_type_of(d.spec.format)};
}

DeviceConfig config_of(const DeviceInfo& d) { return range_of(d).at_max_rate(); }

StreamTime monotonic_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return {ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec)};
}

StreamTime minus_frames(StreamTime t, std::size_t frames, std::uint32_t rate) {
    if (rate == 0) return t;
    i128 ns = static_cast<i128>(t.secs) * 1'000'000'000 + t.nanos;
    ns -= static_cast<i128>(frames) * 1'000'000'000 / rate;
    auto secs = static_cast<std::int64_t>(ns / 1'000'000'000);
    auto rem = static_cast<std::int64_t>(ns % 1'000'000'000);
    if (rem < 0) {
        rem += 1'000'000'000;
        --secs;
    }
    return {secs, static_cast<std::uint32_t>(rem)};
}

AudioError lookup_error(int e) {
    if (e == PA_ERR_NOENTITY || e == PA_ERR_KILLED) return AudioError(AudioError::Kind::DeviceNotAvailable);
    return AudioError::backend(pulse::error_text(e));
}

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

AudioError stream_error(int e) {
    if (e == PA_ERR_KILLED || e == PA_ERR_NOENTITY) return AudioError(AudioError::Kind::DeviceNotAvailable);
    return AudioError::backend(pulse::error_text(e));
}

class PulseInputStream final : public InputStream {
public:
    explicit PulseInputStream(std::unique_ptr<pulse::RecordStream> rec) : rec_(std::move(rec)) {}
    Status<AudioError> play() override {
        auto r = rec_->start();
        if (r) return Unit{};
        if (r.error() == PA_ERR_KILLED || r.error() == PA_ERR_NOENTITY)
            return AudioError(AudioError::Kind::StreamDeviceNotAvailable);
        return AudioError::backend(pulse::error_text(r.error()));
    }

private:
    std::unique_ptr<pulse::RecordStream> rec_;
};

class PulseLayer final : public Layer {
public:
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
        pa_sample_spec spec{pulse::pulse_format(sample_type), params.sample_rate,
                            static_cast<std::uint8_t>(params.channels)};
        if (spec.format == PA_SAMPLE_INVALID || params.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
            return AudioError(AudioError::Kind::StreamConfigNotSupported);
        auto c = Connection::shared();
        if (!c) return c.error();
        auto info = lookup(**c, id);
        if (!info) return info.error();
        const std::string& source = is_sink(id) ? info->monitor_source : info->name;
        if (source.empty()) return AudioError(AudioError::Kind::StreamTypeNotSupported);

        const std::size_t width = sample_type_width(sample_type);
        const std::uint16_t channels = params.channels;
        const std::uint32_t rate = params.sample_rate;
        auto on_data = [data = std::move(data), sample_type, width, channels, rate](const void* bytes, std::size_t n) {
            std::size_t samples = n / width;
            StreamTime now = monotonic_now();
            InputTimes times{now, minus_frames(now, samples / channels, rate)};
            data(InputData(bytes, samples, sample_type), times);
        };
        auto on_failure = [error = std::move(error)](int e) {
            if (error) error(stream_error(e));
        };
        auto rec =
            pulse::RecordStream::open(*c, source, spec, info->map.channels == channels ? &info->map : nullptr,
                                      params.buffer_size.frames, true, std::move(on_data), std::move(on_failure));
        if (!rec) return build_error(rec.error());
        return std::unique_ptr<InputStream>(new PulseInputStream(std::move(*rec)));
    }

private:
    Result<DeviceInfo, AudioError> lookup(DeviceId id) {
        auto c = Connection::shared();
        if (!c) return c.error();
        return lookup(**c, id);
    }

    static Result<DeviceInfo, AudioError> lookup(const Connection& c, DeviceId id) {
        auto r = is_sink(id) ? pulse::sink_by_index(c, id & ~kSinkBit) : pulse::source_by_index(c, id);
        if (!r) return lookup_error(r.error());
        return std::move(*r);
    }
};

std::mutex& layer_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<Layer>& installed_layer() {
    static auto* layer = new std::shared_ptr<Layer>();
    return *layer;
}

}  // namespace

std::shared_ptr<Layer> pulse_layer() {
    static auto* layer = new std::shared_ptr<Layer>(std::make_shared<PulseLayer>());
    return *layer;
}

std::shared_ptr<Layer> system_layer() {
    std::lock_guard lock(layer_mutex());
    if (!installed_layer()) return pulse_layer();
    return installed_layer();
}

std::shared_ptr<Layer> replace_system_layer(std::shared_ptr<Layer> layer) {
    std::lock_guard lock(layer_mutex());
    auto previous = installed_layer() ? installed_layer() : pulse_layer();
    installed_layer() = std::move(layer);
    return previous;
}

}  // namespace tesmors::platform::audio
