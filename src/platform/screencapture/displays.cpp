// The displays of the X server: one per active RandR monitor (its first output's id), or one
// per X screen (its root window's id) where RandR 1.5 is missing.
#include <mutex>
#include <thread>

#include "platform/screencapture/screencapture.hpp"

// Xlib last: it defines macros (Status, None, Bool...) that clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace tesmors::platform::screencapture {

namespace {

// Function-local statics are built on first call, so the mutex and the source exist whatever order
// static initialization runs in.
std::mutex& source_mutex() {
    static std::mutex m;
    return m;
}

ContentSource& installed_source() {
    // Allocated and never deleted, so the source is not destroyed at program exit while a call may
    // still reach it.
    static auto* s = new ContentSource();
    return *s;
}

// Monitors need RandR 1.5 or later. For example, a server reporting 1.4 gives false, and listing
// falls back to one display per screen.
bool has_monitors(::Display* dpy) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(dpy, &event_base, &error_base)) return false;
    if (!XRRQueryVersion(dpy, &major, &minor)) return false;
    return major > 1 || (major == 1 && minor >= 5);
}

}  // namespace

ContentAnswer list_x_displays() {
    auto content = std::make_shared<ShareableContent>();
    ::Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return {content, std::nullopt};  // no display server: nothing to share

    bool listed = false;
    if (has_monitors(dpy)) {
        for (int s = 0; s < ScreenCount(dpy); ++s) {
            int n = 0;
            // True asks for active monitors only. A null result skips this screen rather than
            // failing the listing.
            XRRMonitorInfo* monitors = XRRGetMonitors(dpy, RootWindow(dpy, s), True, &n);
            if (!monitors) continue;
            for (int i = 0; i < n; ++i) {
                const XRRMonitorInfo& m = monitors[i];
                Display d;
                // Uses the monitor's first output, or its name atom when it has no output,
                // narrowed to 32 bits.
                d.display_id = static_cast<std::uint32_t>(m.noutput > 0 ? m.outputs[0] : m.name);
                d.x = m.x;
                d.y = m.y;
                d.width = static_cast<std::uint32_t>(m.width);
                d.height = static_cast<std::uint32_t>(m.height);
                content->displays.push_back(std::make_shared<const Display>(d));
                listed = true;
            }
            XRRFreeMonitors(monitors);
        }
    }
    // This fallback also runs when RandR 1.5 lists no monitor, so the result is empty only when
    // the server reports no screen.
    if (!listed) {
        for (int s = 0; s < ScreenCount(dpy); ++s) {
            Display d;
            d.display_id = static_cast<std::uint32_t>(RootWindow(dpy, s));
            d.width = static_cast<std::uint32_t>(DisplayWidth(dpy, s));
            d.height = static_cast<std::uint32_t>(DisplayHeight(dpy, s));
            content->displays.push_back(std::make_shared<const Display>(d));
        }
    }
    XCloseDisplay(dpy);
    return {content, std::nullopt};
}

ContentSource replace_content_source(ContentSource source) {
    std::lock_guard lock(source_mutex());
    // Hands back the previous source so that a test can reinstall it afterwards.
    ContentSource previous = std::move(installed_source());
    installed_source() = std::move(source);
    return previous;
}

void get_shareable_content(ShareableContentHandler completion) {
    ContentSource source;
    {
        std::lock_guard lock(source_mutex());
        // Copying under the lock lets listing run unlocked, and a later replace does not change
        // this request.
        source = installed_source();
    }
    // The thread is detached, so completion runs after this call returns and may outlive the
    // caller's frame.
    std::thread([source = std::move(source), completion = std::move(completion)] {
        // An empty source falls back to the X server; a missing completion discards the answer.
        ContentAnswer answer = source ? source() : list_x_displays();
        if (completion) completion(std::move(answer.content), std::move(answer.error));
    }).detach();
}

}  // namespace tesmors::platform::screencapture
