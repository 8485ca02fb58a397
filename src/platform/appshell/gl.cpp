/*
 * Decides whether web views composite with GL. device_extensions lists each EGL device's extension
 * string without creating a display or context, is_hardware_device checks one string for Mesa's
 * software device name, and decide lets a forced value win before falling back to that probe.
 */
#include "platform/appshell/gl.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>
#include <vector>

namespace appshell::gl {

bool is_hardware_device(std::string_view ext) {
    // Extension names are separated by spaces; compare whole names only.
    constexpr std::string_view software = "EGL_MESA_device_software";
    // With pos <= size, an empty string or a trailing space yields one empty name, which never
    // matches; pos = end + 1 steps past the space and ends the loop after the last name.
    for (size_t pos = 0; pos <= ext.size();) {
        size_t end = ext.find(' ', pos);
        if (end == std::string_view::npos) end = ext.size();
        if (ext.substr(pos, end - pos) == software) return false;
        pos = end + 1;
    }
    return true;
}

Compositing decide(std::optional<std::string_view> forced, std::span<const std::string> devices) {
    // An unset optional compares unequal to both strings, as does an unknown value, so either one
    // falls through to the device probe.
    if (forced == "hardware") return Compositing::accelerated;
    if (forced == "software") return Compositing::software;
    for (const auto& d : devices)
        if (is_hardware_device(d)) return Compositing::accelerated;
    return Compositing::software;
}

std::vector<std::string> device_extensions() {
    // Device enumeration needs no display and no context: creating a context just to read the
    // renderer's name costs a second or more under llvmpipe.
    std::vector<std::string> out;
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!client || !std::strstr(client, "EGL_EXT_device_enumeration")) return out;
    auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    if (!query_devices || !query_string) return out;
    EGLint n = 0;
    // First call reads only the count; the second fills the array and may lower n to the number
    // actually returned.
    if (!query_devices(0, nullptr, &n) || n <= 0) return out;
    std::vector<EGLDeviceEXT> devices(static_cast<size_t>(n));
    if (!query_devices(n, devices.data(), &n)) return out;
    for (EGLint i = 0; i < n; ++i) {
        const char* e = query_string(devices[static_cast<size_t>(i)], EGL_EXTENSIONS);
        out.emplace_back(e ? e : "");
    }
    return out;
}

}  // namespace appshell::gl
