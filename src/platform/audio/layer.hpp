#pragma once
// The system's audio device layer: devices by id, their names and stream formats, and input
// streams whose callbacks run on the layer's own thread. The process uses one layer, the
// PulseAudio one unless a test stands in another.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/types.hpp"

namespace tesmors::platform::audio {

using DeviceId = std::uint32_t;

// While alive, the calls this thread makes on the sound server give up (as at their deadline)
// soon after `flag` is set: a thread told to stop leaves the call it is in.
class GiveUpWhen {
public:
    explicit GiveUpWhen(const std::atomic<bool>& flag);
    ~GiveUpWhen();
    GiveUpWhen(const GiveUpWhen&) = delete;
    GiveUpWhen& operator=(const GiveUpWhen&) = delete;
    // This thread's flag, for work it hands to another thread; nullptr when none is set.
    static const std::atomic<bool>* current();

private:
    const std::atomic<bool>* previous_;
};

// A running or paused input stream. Destroying it stops delivery; both callbacks have been
// released by the time the destructor returns.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual Status<AudioError> play() = 0;
    // Whether the capture times handed with each block are monotonic-clock instants that leave
    // out no gap (a source that delivered nothing for a while shows as a jump).
    virtual bool keeps_time() const { return false; }
    // Hands the blocks received so far to the data callback before returning, waiting at most
    // `within` for a callback held up (by a slow disk, say).
    virtual void drain(std::chrono::milliseconds /*within*/) {}
};

class Layer {
public:
    virtual ~Layer() = default;

    virtual Result<std::vector<DeviceId>, AudioError> devices() = 0;
    virtual std::optional<DeviceId> default_input_device() = 0;
    virtual std::optional<DeviceId> default_output_device() = 0;

    virtual Result<std::string, AudioError> name(DeviceId device) = 0;
    virtual Result<std::vector<DeviceConfigRange>, AudioError> supported_input_configs(DeviceId device) = 0;
    virtual Result<std::vector<DeviceConfigRange>, AudioError> supported_output_configs(DeviceId device) = 0;
    virtual Result<DeviceConfig, AudioError> default_input_config(DeviceId device) = 0;
    virtual Result<DeviceConfig, AudioError> default_output_config(DeviceId device) = 0;

    // An output device opened for input records what it plays.
    virtual Result<std::unique_ptr<InputStream>, AudioError> build_input_stream(DeviceId device,
                                                                                const StreamParams& params,
                                                                                SampleType sample_type,
                                                                                DataCallback data_callback,
                                                                                ErrorCallback error_callback) = 0;
    // The same on the default input device; when that device goes away the stream carries on
    // with the new default input in the same format (or, with none, delivers nothing until
    // one comes). Layers that cannot follow build a plain stream.
    virtual Result<std::unique_ptr<InputStream>, AudioError> build_default_input_stream(DeviceId device,
                                                                                        const StreamParams& params,
                                                                                        SampleType sample_type,
                                                                                        DataCallback data_callback,
                                                                                        ErrorCallback error_callback) {
        return build_input_stream(device, params, sample_type, std::move(data_callback), std::move(error_callback));
    }
};

// The layer in use. Thread-safe.
std::shared_ptr<Layer> system_layer();
// Stands another layer in (tests); nullptr goes back to PulseAudio. Returns the previous one.
std::shared_ptr<Layer> replace_system_layer(std::shared_ptr<Layer> layer);

// The PulseAudio layer (a process-wide connection, opened on first use).
std::shared_ptr<Layer> pulse_layer();

}  // namespace tesmors::platform::audio
