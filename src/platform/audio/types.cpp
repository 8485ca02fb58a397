/*
 * Turns the audio layer's value types into text and byte widths. Each sample type maps to a short
 * name and a width, buffer ranges and device configurations to debug strings, and errors to one
 * message per kind. The configuration strings reuse sample_type_name and the BufferRange overload,
 * so a change to either shows in every configuration's text.
 */
#include "platform/audio/types.hpp"

namespace tesmors::platform::audio {

std::string_view sample_type_name(SampleType t) {
    switch (t) {
        case SampleType::I8:
            return "I8";
        case SampleType::I16:
            return "I16";
        case SampleType::I32:
            return "I32";
        case SampleType::I64:
            return "I64";
        case SampleType::U8:
            return "U8";
        case SampleType::U16:
            return "U16";
        case SampleType::U32:
            return "U32";
        case SampleType::U64:
            return "U64";
        case SampleType::F32:
            return "F32";
        case SampleType::F64:
            return "F64";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "?";
}

// For example, a block of 480 F32 samples spans 480 × 4 = 1920 bytes.
std::size_t sample_type_width(SampleType t) {
    switch (t) {
        case SampleType::I8:
        case SampleType::U8:
            return 1;
        case SampleType::I16:
        case SampleType::U16:
            return 2;
        case SampleType::I32:
        case SampleType::U32:
        case SampleType::F32:
            return 4;
        case SampleType::I64:
        case SampleType::U64:
        case SampleType::F64:
            return 8;
    }
    // A value outside the enumerators gets width 1, so callers never receive a zero width to
    // divide by.
    return 1;
}

std::string debug_string(const BufferRange& r) {
    // An unknown range prints without its bounds, which are both 0 in that state.
    if (!r.known) return "Unknown";
    return "Range { min: " + std::to_string(r.min) + ", max: " + std::to_string(r.max) + " }";
}

std::string debug_string(const DeviceConfig& c) {
    return "DeviceConfig { channels: " + std::to_string(c.channels) +
           ", sample_rate: " + std::to_string(c.sample_rate) + ", buffer_size: " + debug_string(c.buffer_size) +
           ", sample_format: " + std::string(sample_type_name(c.sample_format)) + " }";
}

std::string debug_string(const DeviceConfigRange& r) {
    return "DeviceConfigRange { channels: " + std::to_string(r.channels) + ", min_rate: " + std::to_string(r.min_rate) +
           ", max_rate: " + std::to_string(r.max_rate) + ", buffer_size: " + debug_string(r.buffer_size) +
           ", sample_format: " + std::string(sample_type_name(r.sample_format)) + " }";
}

// Only Backend shows description_. Every other kind drops any description passed to the
// constructor.
std::string AudioError::text() const {
    switch (kind_) {
        case Kind::Backend:
            return "A backend-specific error has occurred: " + description_;
        case Kind::DeviceNotAvailable:
            return "The requested device is no longer available. For example, it has been unplugged.";
        case Kind::StreamTypeNotSupported:
            return "The requested stream type is not supported by the device.";
        case Kind::StreamConfigNotSupported:
            return "The requested stream configuration is not supported by the device.";
        case Kind::InvalidArgument:
            return "The requested device does not support this capability (invalid argument)";
        case Kind::StreamIdOverflow:
            return "Adding a new stream ID would cause an overflow";
        case Kind::StreamDeviceNotAvailable:
            return "the device associated with the stream is no longer available";
    }
    // Reached only for a kind outside the enumerators; it then falls back to the stored
    // description.
    return description_;
}

}  // namespace tesmors::platform::audio
