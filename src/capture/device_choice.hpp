#pragma once
// Choice of the system-sound source: a display of the ScreenCaptureKit host first, else an
// output device of the default host, else the default output device.
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/host.hpp"

namespace tesmors::audio {

// Lower-case fragments of device names never used as a system-sound source.
inline constexpr std::array<std::string_view, 1> KNOWN_PROBLEMATIC_DEVICES = {"dell usb audio"};

struct DeviceCandidate {
    Device device;
    std::vector<DeviceConfigRange> ranges;
};

// (channels, max_rate) of the least capable range; (0, 0) without ranges.
std::pair<std::uint16_t, std::uint32_t> device_score(const DeviceCandidate& candidate);

// The index of the range with the greatest (channels, max_rate); the later one on equal pairs.
std::size_t best_range(const std::vector<DeviceConfigRange>& ranges);

// 1 or 2 channels, 8000..192000 Hz, I16 or F32, judged on the default input configuration or,
// failing that, the default output one.
bool is_device_supported(const Device& device);

struct ChosenDevice {
    Device device;
    DeviceConfig config;
};
Result<ChosenDevice> get_system_audio_device();

}  // namespace tesmors::audio
