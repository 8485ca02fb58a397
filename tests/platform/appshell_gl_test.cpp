/*
 * Table-driven check of decide, which picks software or accelerated compositing from an optional
 * forced setting and the extension strings of each GL device. Each case pairs an override and a
 * device list with the expected choice. The loop turns the owned override into the string_view
 * form decide takes, and prints both inputs on failure.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/appshell/gl.hpp"

namespace {

using appshell::gl::Compositing;
using appshell::gl::decide;

constexpr const char* kLlvmpipe = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
constexpr const char* kGpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";

TEST(GlCompositing, OnOnlyWithAHardwareDeviceUnlessForced) {
    struct Case {
        std::optional<std::string> forced;
        std::vector<std::string> devices;
        Compositing expected;
    };
    // A forced "hardware" or "software" wins over the devices, an unknown value such as "maybe"
    // gives software, and an empty one with a hardware device still gives accelerated.
    const Case cases[] = {
        {std::nullopt, {kLlvmpipe}, Compositing::software},
        {std::nullopt, {}, Compositing::software},  // no GL device at all
        {std::nullopt, {kGpu}, Compositing::accelerated},
        {std::nullopt, {kLlvmpipe, kGpu}, Compositing::accelerated},
        // A vendor's device without extension names is taken as hardware.
        {std::nullopt, {""}, Compositing::accelerated},
        // A name that only starts like the software marker is another extension.
        {std::nullopt, {"EGL_MESA_device_software_x"}, Compositing::accelerated},
        {"hardware", {kLlvmpipe}, Compositing::accelerated},
        {"software", {kGpu}, Compositing::software},
        {"maybe", {kLlvmpipe}, Compositing::software},
        {"", {kGpu}, Compositing::accelerated},
    };
    for (const auto& c : cases) {
        // The view points into the case table, which outlives the call, so it never dangles.
        std::optional<std::string_view> forced;
        if (c.forced) forced = *c.forced;
        EXPECT_EQ(decide(forced, c.devices), c.expected)
            << (c.forced ? *c.forced : "(unset)") << " / " << (c.devices.empty() ? "(none)" : c.devices.front());
    }
}

}  // namespace
