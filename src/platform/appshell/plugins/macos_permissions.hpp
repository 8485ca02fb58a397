#pragma once
// Privacy permission checks and requests. On this platform only the microphone has a real
// condition (a reachable sound server with an input device); screen recording, camera,
// accessibility and full disk access have no gate and are always granted. Requests show no
// prompt: they check again and answer the same.
#include <functional>

#include "platform/appshell/app.hpp"

namespace appshell::plugins {

class MacosPermissionsPlugin : public Plugin {
public:
    using Probe = std::function<bool()>;
    explicit MacosPermissionsPlugin(Probe microphone = default_microphone_probe())
        : microphone_(std::move(microphone)) {}
    std::string name() const override { return "macos-permissions"; }
    bool handle(std::string_view command, Invoke& invoke) override;

    // True when the PulseAudio server answers and has a source that is not a sink's monitor.
    static Probe default_microphone_probe();

private:
    Probe microphone_;
};

}  // namespace appshell::plugins
