#pragma once
// Whether the web views composite with GL. Under a software GL (Mesa's llvmpipe: no GPU, a VM,
// Xvfb) accelerated compositing renders every animated frame on the CPU, so it is left off.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace appshell::gl {

enum class Compositing { accelerated, software };

// The variable that forces either way: "hardware" or "software".
inline constexpr const char* kForceVariable = "TESMORS_GL";

// A device is hardware unless its EGL extensions mark it as Mesa's software device.
bool is_hardware_device(std::string_view device_extensions);

// `forced` is the variable's value when set; an unknown value is ignored. Without it, GL
// compositing stays on exactly when some device renders in hardware.
Compositing decide(std::optional<std::string_view> forced, std::span<const std::string> device_extensions);

// The EGL devices of this machine, each as its extension string (empty when EGL has no device
// enumeration).
std::vector<std::string> device_extensions();

}  // namespace appshell::gl
