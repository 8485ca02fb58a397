/*
 * Chooses the device and configuration for system-sound capture. Candidates come from the
 * ScreenCaptureKit host's input devices and, only if that yields none, from the default host's
 * output devices; screen_device drops listed problem names, devices whose default configuration
 * fails config_passes and devices without ranges. The first candidate by device_score is opened at
 * the maximum rate of its best_range; with no candidate, the default output device is used with
 * its default configuration.
 */
#include "capture/device_choice.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <tuple>

#include "common/print.hpp"

namespace tesmors::audio {

namespace {

std::string lower(std::string s) {
    // Cast to unsigned char, since std::tolower with a negative char value is undefined.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool is_known_problematic(const std::string& name) {
    const std::string l = lower(name);
    // A substring match on the lower-cased name: "Dell USB Audio Speaker" matches "dell usb
    // audio".
    return std::any_of(KNOWN_PROBLEMATIC_DEVICES.begin(), KNOWN_PROBLEMATIC_DEVICES.end(),
                       [&](std::string_view fragment) { return l.find(fragment) != std::string::npos; });
}

bool config_passes(const DeviceConfig& c) {
    return c.channels >= 1 && c.channels <= 2 && c.sample_rate >= 8000 && c.sample_rate <= 192000 &&
           (c.sample_format == SampleType::I16 || c.sample_format == SampleType::F32);
}

enum class Direction { Input, Output };

// Adds the device to `out` unless it is skipped.
void screen_device(Device device, Direction direction, std::vector<DeviceCandidate>& out) {
    auto name = device.name();
    // A device without a name skips this check but is rejected by is_device_supported, which
    // requires one.
    if (name && is_known_problematic(*name)) {
        print_out("[SYS AUDIO] Skipping known problematic device: " + *name);
        return;
    }
    if (!is_device_supported(device)) {
        if (name) print_out("[SYS AUDIO] Skipping unsupported device: " + *name);
        return;
    }
    auto ranges = direction == Direction::Input ? device.supported_input_configs() : device.supported_output_configs();
    // Since empty range lists are dropped here, every candidate has at least one range, which the
    // indexing of the chosen device's ranges depends on.
    if (!ranges || ranges->empty()) return;
    out.push_back({std::move(device), std::move(*ranges)});
}

void collect(const Host& host, Direction direction, std::vector<DeviceCandidate>& out) {
    auto devices = host.devices();
    if (!devices) return;  // a listing failure only means no candidate
    while (auto d = devices->next()) {
        if (direction == Direction::Input ? !d->supports_input() : !d->supports_output()) continue;
        screen_device(std::move(*d), direction, out);
    }
}

}  // namespace

std::pair<std::uint16_t, std::uint32_t> device_score(const DeviceCandidate& candidate) {
    if (candidate.ranges.empty()) return {0, 0};
    std::pair<std::uint16_t, std::uint32_t> least{candidate.ranges[0].channels, candidate.ranges[0].max_rate};
    // Pairs compare channels first, then rate: ranges (2, 48000) and (1, 96000) give (1, 96000).
    for (const auto& r : candidate.ranges) least = std::min(least, std::make_pair(r.channels, r.max_rate));
    return least;
}

std::size_t best_range(const std::vector<DeviceConfigRange>& ranges) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        // Example: (2, 44100), (2, 48000), (1, 96000) give index 1.
        if (std::tie(ranges[i].channels, ranges[i].max_rate) >= std::tie(ranges[best].channels, ranges[best].max_rate))
            best = i;
    }
    return best;
}

bool is_device_supported(const Device& device) {
    if (!device.name()) return false;
    auto input = device.default_input_config();
    std::optional<DeviceConfig> config;
    // The output configuration is read only when the input one fails, so an input configuration
    // that fails config_passes is not retried with the output one.
    if (input) {
        config = *input;
    } else {
        auto output = device.default_output_config();
        if (!output) return false;
        config = *output;
    }
    if (config_passes(*config)) return true;
    if (auto name = device.name()) print_out("[SYS AUDIO] Device '" + *name + "' failed capability checks");
    return false;
}

Result<ChosenDevice> get_system_audio_device() {
    print_out("[SYS AUDIO] DEBUG: get_system_audio_device function called");
    print_err("[SYS AUDIO] DEBUG: get_system_audio_device function called (stderr)");

    std::vector<DeviceCandidate> candidates;
    Host capture_host = host_from_id(HostId::ScreenCaptureKit);
    print_out("[SYS AUDIO] ScreenCaptureKit host available");
    collect(capture_host, Direction::Input, candidates);

    Host host = default_host();
    // Only an empty ScreenCaptureKit list brings in the default host's output devices.
    if (candidates.empty()) {
        print_out("[SYS AUDIO] Using default host: " + std::string(host_id_name(host.id())));
        collect(host, Direction::Output, candidates);
    }

    if (!candidates.empty()) {
        // Highest score first; stable, so equal scores keep their listing order.
        std::stable_sort(candidates.begin(), candidates.end(), [](const DeviceCandidate& a, const DeviceCandidate& b) {
            return device_score(a) > device_score(b);
        });
        DeviceCandidate& chosen = candidates.front();
        DeviceConfig config = chosen.ranges[best_range(chosen.ranges)].at_max_rate();
        auto name = chosen.device.name();
        // A failing name query here returns the error instead of falling back to the default
        // output device.
        if (!name) return name.error().to_error();
        print_out("[SYS AUDIO] Using device: " + *name + " with config: " + debug_string(config));
        return ChosenDevice{std::move(chosen.device), config};
    }

    std::optional<Device> output = host.default_output_device();
    if (!output) return Error("No default output device available");
    if (!is_device_supported(*output)) return Error("Default output device is not supported");
    auto config = output->default_output_config();
    if (!config) return config.error().to_error().context("Failed to get default output config");
    auto name = output->name();
    if (!name) return name.error().to_error();
    print_out("[SYS AUDIO] Using default output device: " + *name + " with config: " + debug_string(*config));
    return ChosenDevice{std::move(*output), *config};
}

}  // namespace tesmors::audio
