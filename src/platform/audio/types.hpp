#pragma once
// Value types of the audio input layer: sample types, stream requests, device
// configurations, delivered blocks, time stamps and the layer's errors.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.hpp"

namespace tesmors::platform::audio {

enum class SampleType { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

std::string_view sample_type_name(SampleType t);
std::size_t sample_type_width(SampleType t);

template <class T>
constexpr SampleType sample_type_of();
template <>
constexpr SampleType sample_type_of<std::int16_t>() {
    return SampleType::I16;
}
template <>
constexpr SampleType sample_type_of<float>() {
    return SampleType::F32;
}

// What a caller asks of a stream's buffer: the layer's default, or a fixed frame count.
struct BufferRequest {
    static BufferRequest default_size() { return {}; }
    static BufferRequest fixed(std::uint32_t frames) { return BufferRequest{frames}; }
    bool is_default() const { return frames == 0; }
    std::uint32_t frames = 0;
};

// The buffer sizes a device reports: a range of frame counts, or unknown.
struct BufferRange {
    static BufferRange unknown() { return {}; }
    static BufferRange range(std::uint32_t min, std::uint32_t max) { return BufferRange{true, min, max}; }
    bool known = false;
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    bool operator==(const BufferRange&) const = default;
};

struct StreamParams {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    BufferRequest buffer_size;
};

struct DeviceConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    BufferRange buffer_size;
    SampleType sample_format = SampleType::F32;
    bool operator==(const DeviceConfig&) const = default;
};

struct DeviceConfigRange {
    std::uint16_t channels = 0;
    std::uint32_t min_rate = 0;
    std::uint32_t max_rate = 0;
    BufferRange buffer_size;
    SampleType sample_format = SampleType::F32;

    DeviceConfig at_max_rate() const { return {channels, max_rate, buffer_size, sample_format}; }
    bool operator==(const DeviceConfigRange&) const = default;
};

std::string debug_string(const BufferRange& r);
std::string debug_string(const DeviceConfig& c);
std::string debug_string(const DeviceConfigRange& r);

// One delivered block: interleaved samples of the stream's sample type.
class InputData {
public:
    InputData(const void* data, std::size_t len, SampleType type) : data_(data), len_(len), type_(type) {}
    const void* bytes() const { return data_; }
    std::size_t len() const { return len_; }
    SampleType sample_format() const { return type_; }
    // The samples as T; empty when T is not the block's type.
    template <class T>
    std::span<const T> as() const {
        if (sample_type_of<T>() != type_) return {};
        return {static_cast<const T*>(data_), len_};
    }

private:
    const void* data_;
    std::size_t len_;
    SampleType type_;
};

struct StreamTime {
    std::int64_t secs = 0;
    std::uint32_t nanos = 0;
    bool operator==(const StreamTime&) const = default;
};

struct InputTimes {
    StreamTime callback;
    StreamTime capture;
};

// A failure in the layer's own words.
struct BackendError {
    std::string description;
};

// The layer's errors. Each kind has a fixed text; `Backend` carries a description.
class AudioError {
public:
    enum class Kind {
        Backend,
        DeviceNotAvailable,        // a device query or build found the device gone
        StreamTypeNotSupported,    // the device has no stream of that direction
        StreamConfigNotSupported,  // a build asked for what the device cannot give
        InvalidArgument,
        StreamIdOverflow,          // no more streams can be opened on the device
        StreamDeviceNotAvailable,  // play found the stream's device gone
    };
    AudioError() = default;
    explicit AudioError(Kind kind, std::string description = {}) : kind_(kind), description_(std::move(description)) {}
    static AudioError backend(std::string description) { return AudioError(Kind::Backend, std::move(description)); }
    static AudioError backend(const BackendError& e) { return backend(e.description); }

    Kind kind() const { return kind_; }
    const std::string& description() const { return description_; }
    std::string text() const;
    // The text as the host's error value.
    Error to_error() const { return Error(text()); }

private:
    Kind kind_ = Kind::Backend;
    std::string description_;
};

// Callbacks of an input stream; both run on the layer's own thread.
using DataCallback = std::function<void(const InputData&, const InputTimes&)>;
using ErrorCallback = std::function<void(const AudioError&)>;

}  // namespace tesmors::platform::audio
