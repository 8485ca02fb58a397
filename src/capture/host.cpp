/*
 * Sends each host, device-list, device and stream operation to the layer its tag names: CoreAudio
 * values to system_layer() and ScreenCaptureKit values to the screen-capture layer, whose failures
 * are wrapped with AudioError::backend. A ScreenCaptureKit device reports only the input range
 * from screen_capture_range, with no output ranges or default output configuration, so it can only
 * be opened for input. Devices hands out each device once, and a device from a default-device
 * query is opened through the layer's default-stream call.
 */
#include "capture/host.hpp"

namespace tesmors::audio {

namespace {

using platform::audio::system_layer;

// The fixed configuration of every ScreenCaptureKit device.
DeviceConfigRange screen_capture_range() { return {2, 48000, 48000, BufferRange::unknown(), SampleType::F32}; }

}  // namespace

std::string_view host_id_name(HostId id) {
    switch (id) {
        case HostId::CoreAudio:
            return "CoreAudio";
        case HostId::ScreenCaptureKit:
            return "ScreenCaptureKit";
    }
    // Reached only for a value outside the two enumerators.
    return "?";
}

Host default_host() { return Host(HostId::CoreAudio); }

Host host_from_id(HostId id) { return Host(id); }

// ---- hosts ---------------------------------------------------------------------------------

Result<Devices, AudioError> Host::devices() const {
    if (id_ == HostId::CoreAudio) {
        // The CoreAudio list is a set of ids; each becomes a device only when next reaches it.
        auto ids = system_layer()->devices();
        if (!ids) return ids.error();
        return Devices(std::move(*ids));
    }
    // Each call creates a new screen-capture enumeration.
    auto list = screencapturekit::enumerate::Devices::create();
    if (!list) return AudioError::backend(list.error());
    return Devices(std::move(*list));
}

std::optional<Device> Host::default_input_device() const {
    if (id_ == HostId::CoreAudio) {
        auto id = system_layer()->default_input_device();
        if (!id) return std::nullopt;
        // Marked as default, so build_input_stream takes the layer's default-stream path for it.
        return Device(CoreAudioDevice{*id, true});
    }
    auto list = screencapturekit::enumerate::Devices::create();
    if (!list) return std::nullopt;  // its error is not passed on
    // The first enumerated screen-capture device serves as the default input.
    auto first = list->next();
    if (!first) return std::nullopt;
    return Device(std::move(*first));
}

std::optional<Device> Host::default_output_device() const {
    if (id_ == HostId::CoreAudio) {
        auto id = system_layer()->default_output_device();
        if (!id) return std::nullopt;
        return Device(CoreAudioDevice{*id, true});
    }
    // The screen-capture host has no default output device.
    return std::nullopt;
}

// ---- device lists --------------------------------------------------------------------------

Devices::Devices(std::vector<platform::audio::DeviceId> core_audio) : inner_(std::move(core_audio)) {}
Devices::Devices(screencapturekit::enumerate::Devices screen_capture) : inner_(std::move(screen_capture)) {}

std::optional<Device> Devices::next() {
    if (auto* ids = std::get_if<0>(&inner_)) {
        // Once past the end, every call returns nothing.
        if (next_ >= ids->size()) return std::nullopt;
        // Devices from a list are not marked as default, so their streams are built with
        // build_input_stream, not the default-stream call.
        return Device(CoreAudioDevice{(*ids)[next_++], false});
    }
    auto d = std::get<1>(inner_).next();
    if (!d) return std::nullopt;
    return Device(std::move(*d));
}

// ---- devices -------------------------------------------------------------------------------

Result<std::string, AudioError> Device::name() const {
    if (auto* d = core_audio()) return system_layer()->name(d->id);
    return screen_capture()->name();
}

bool Device::supports_input() const {
    // A failed query counts as no support, the same as an empty list.
    auto r = supported_input_configs();
    return r && !r->empty();
}

bool Device::supports_output() const {
    auto r = supported_output_configs();
    return r && !r->empty();
}

Result<std::vector<DeviceConfigRange>, AudioError> Device::supported_input_configs() const {
    if (auto* d = core_audio()) return system_layer()->supported_input_configs(d->id);
    return std::vector<DeviceConfigRange>{screen_capture_range()};
}

Result<std::vector<DeviceConfigRange>, AudioError> Device::supported_output_configs() const {
    if (auto* d = core_audio()) return system_layer()->supported_output_configs(d->id);
    // Empty, so a screen-capture device never supports output.
    return std::vector<DeviceConfigRange>{};
}

Result<DeviceConfig, AudioError> Device::default_input_config() const {
    if (auto* d = core_audio()) return system_layer()->default_input_config(d->id);
    // at_max_rate of the fixed range, so every call gives the same configuration.
    return screen_capture_range().at_max_rate();
}

Result<DeviceConfig, AudioError> Device::default_output_config() const {
    if (auto* d = core_audio()) return system_layer()->default_output_config(d->id);
    // An error rather than a configuration, so is_device_supported judges a screen-capture device
    // by its input default.
    return AudioError(AudioError::Kind::StreamTypeNotSupported);
}

Result<Stream, AudioError> Device::build_input_stream(const StreamParams& params, SampleType sample_type,
                                                      DataCallback data_callback, ErrorCallback error_callback) const {
    if (auto* d = core_audio()) {
        // A device from a default-device query follows the default when it goes away.
        auto layer = system_layer();
        auto s = d->is_default ? layer->build_default_input_stream(d->id, params, sample_type, std::move(data_callback),
                                                                   std::move(error_callback))
                               : layer->build_input_stream(d->id, params, sample_type, std::move(data_callback),
                                                           std::move(error_callback));
        if (!s) return s.error();
        return Stream(std::shared_ptr<platform::audio::InputStream>(std::move(*s)));
    }
    // Adapts the screen-capture error type to AudioError; an empty callback is skipped.
    auto on_error = [cb = std::move(error_callback)](const BackendError& e) {
        if (cb) cb(AudioError::backend(e));
    };
    auto s = screen_capture()->build_input_stream(params, sample_type, std::move(data_callback), std::move(on_error));
    if (!s) return AudioError::backend(s.error());
    return Stream(std::move(*s));
}

// ---- streams -------------------------------------------------------------------------------

Status<AudioError> Stream::play() {
    if (auto* s = std::get_if<0>(&inner_)) return (*s)->play();
    auto r = std::get<1>(inner_).play();
    // A failure is wrapped as a backend error; success becomes Unit.
    if (!r) return AudioError::backend(r.error());
    return Unit{};
}

void Stream::drain(std::chrono::milliseconds within) {
    // A no-op for screen-capture streams.
    if (auto* s = std::get_if<0>(&inner_)) (*s)->drain(within);
}

bool Stream::keeps_time() const {
    if (auto* s = std::get_if<0>(&inner_)) return (*s)->keeps_time();
    // Screen-capture streams always report that they keep time.
    return true;
}

}  // namespace tesmors::audio
