/*
 * Answers the macos-permissions plug-in's check_ and request_ commands alike. The microphone's
 * answer comes from a probe, four other permissions are always true, and any other name returns
 * false.
 */
#include "platform/appshell/plugins/macos_permissions.hpp"

#include "platform/audio/pulse.hpp"

namespace appshell::plugins {

// Uses the shared PulseAudio connection. It answers true when any listed source is not a sink's
// monitor, and false when there is no connection or no source list.
MacosPermissionsPlugin::Probe MacosPermissionsPlugin::default_microphone_probe() {
    return [] {
        namespace pulse = tesmors::platform::audio::pulse;
        auto conn = pulse::Connection::shared();
        if (!conn) return false;
        auto sources = pulse::list_sources(**conn);
        if (!sources) return false;
        for (const auto& s : *sources)
            if (s.monitor_of_sink == PA_INVALID_INDEX) return true;
        return false;
    };
}

bool MacosPermissionsPlugin::handle(std::string_view command, Invoke& inv) {
    std::string_view what = command;
    // Strips the check_ or request_ prefix so both forms share one answer:
    // request_camera_permission is read as camera_permission.
    if (what.rfind("check_", 0) == 0)
        what.remove_prefix(6);
    else if (what.rfind("request_", 0) == 0)
        what.remove_prefix(8);
    else
        return false;
    if (what == "microphone_permission")
        inv.resolver.resolve(microphone_ && microphone_());
    else if (what == "screen_recording_permission" || what == "camera_permission" ||
             what == "accessibility_permission" || what == "full_disk_access_permission")
        inv.resolver.resolve(true);
    else
        return false;
    return true;
}

}  // namespace appshell::plugins
