#pragma once
// Audio hosts and device dispatch. Two hosts: "CoreAudio", the system's audio device layer and
// the default host (served by the PulseAudio layer), and "ScreenCaptureKit", the capture source
// of the computer's output sound (served by the screen-capture layer). Every value carries its
// host as a tag, and each operation goes to that host.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "capture/audio_types.hpp"
#include "capture/screencapture/screencapturekit.hpp"
#include "platform/audio/layer.hpp"

namespace tesmors::audio {

enum class HostId { CoreAudio = 0, ScreenCaptureKit = 1 };
std::string_view host_id_name(HostId id);

class Device;
class Devices;
class Stream;

class Host {
public:
    explicit Host(HostId id) : id_(id) {}
    HostId id() const { return id_; }

    Result<Devices, AudioError> devices() const;
    std::optional<Device> default_input_device() const;
    std::optional<Device> default_output_device() const;

private:
    HostId id_;
};

// Always CoreAudio.
Host default_host();
// Both hosts are always available.
Host host_from_id(HostId id);

struct CoreAudioDevice {
    platform::audio::DeviceId id = 0;
    bool is_default = false;  // came from a default-device query
};

class Device {
public:
    explicit Device(CoreAudioDevice d) : inner_(d) {}
    explicit Device(screencapturekit::Device d) : inner_(std::move(d)) {}
    HostId host_id() const { return inner_.index() == 0 ? HostId::CoreAudio : HostId::ScreenCaptureKit; }
    const CoreAudioDevice* core_audio() const { return std::get_if<CoreAudioDevice>(&inner_); }
    const screencapturekit::Device* screen_capture() const { return std::get_if<screencapturekit::Device>(&inner_); }

    Result<std::string, AudioError> name() const;
    bool supports_input() const;
    bool supports_output() const;
    Result<std::vector<DeviceConfigRange>, AudioError> supported_input_configs() const;
    Result<std::vector<DeviceConfigRange>, AudioError> supported_output_configs() const;
    Result<DeviceConfig, AudioError> default_input_config() const;
    Result<DeviceConfig, AudioError> default_output_config() const;
    Result<Stream, AudioError> build_input_stream(const StreamParams& params, SampleType sample_type,
                                                  DataCallback data_callback, ErrorCallback error_callback) const;

private:
    std::variant<CoreAudioDevice, screencapturekit::Device> inner_;
};

// A consuming list of one host's devices.
class Devices {
public:
    explicit Devices(std::vector<platform::audio::DeviceId> core_audio);
    explicit Devices(screencapturekit::enumerate::Devices screen_capture);
    std::optional<Device> next();

private:
    std::variant<std::vector<platform::audio::DeviceId>, screencapturekit::enumerate::Devices> inner_;
    std::size_t next_ = 0;
};

// An input stream of either host. Dropping the last handle ends it and releases its callbacks.
class Stream {
public:
    explicit Stream(std::shared_ptr<platform::audio::InputStream> s) : inner_(std::move(s)) {}
    explicit Stream(screencapturekit::Stream s) : inner_(std::move(s)) {}
    Status<AudioError> play();
    // The stream's buffers carry capture times on the monotonic clock, gaps included.
    bool keeps_time() const;
    // The blocks received so far reach the data callback (see InputStream::drain); the system
    // sound's own queue is not waited for.
    void drain(std::chrono::milliseconds within);
    HostId host_id() const { return inner_.index() == 0 ? HostId::CoreAudio : HostId::ScreenCaptureKit; }

private:
    std::variant<std::shared_ptr<platform::audio::InputStream>, screencapturekit::Stream> inner_;
};

}  // namespace tesmors::audio
