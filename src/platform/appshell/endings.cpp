// The endings that come from the system: SIGTERM, SIGINT and SIGHUP (a shutdown, `kill`,
// Ctrl-C, a closed terminal), the desktop session's log-out and a lost display connection. Each
// ends the app as the desktop's close of the main window does, or, where no loop can run any
// more, at least as the loop's end does: the ended hook runs (it completes the recordings).
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "common/print.hpp"
#include "platform/appshell/main_thread.hpp"
#include "platform/appshell/shell_private.hpp"

// Last: Xlib's macros (Status, None, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace appshell::detail {

namespace {

struct Watched {
    int signal;
    const char* name;
};
constexpr Watched kSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

// Xlib ends the process once this returns, and GDK's own handler would end it at once: the
// recordings are completed first. No loop runs from here on (a call to the main thread would
// never return), and the page cannot be asked: the ended hook is all that runs.
int on_display_lost(Display*) {
    tesmors::print_err("The connection to the display was lost; ending the application");
    if (auto* shell = current()) shell->end_without_loop();
    std::fflush(nullptr);
    _exit(1);
}

}  // namespace

void ShellApp::watch_system_endings() {
    // Runs on the loop, so the end takes the road of a close: the page first keeps what waits.
    // A signal during the end that follows the loop is held by GLib and changes nothing.
    for (const auto& s : kSignals)
        g_unix_signal_add(
            s.signal,
            +[](gpointer name) -> gboolean {
                if (auto* shell = current()) shell->end_as_main_window_closes(static_cast<const char*>(name));
                return G_SOURCE_CONTINUE;
            },
            const_cast<char*>(s.name));
    // A log-out that goes ahead all the same: GTK quits the application at the session's end,
    // and the loop's end completes the recordings.
    g_signal_connect(
        gtk_app(), "query-end",
        G_CALLBACK(+[](GtkApplication*, gpointer) { tesmors::print_out("The desktop session is ending"); }), nullptr);
    if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display))
        XSetIOErrorHandler(on_display_lost);
}

void ShellApp::end_without_loop() {
    // The bus is served by a thread of its own: the name can still be given up.
    release_bus_name();
    mark_main_loop(false);
    run_ended_hook();
}

void ShellApp::run_ended_hook() {
    if (ended_ran_.exchange(true)) return;
    if (ended_) ended_();
}

void ShellApp::set_logout_hold(std::optional<std::string> reason) const {
    if (!main_loop_running()) return;
    auto self = const_cast<ShellApp*>(this);
    main_thread::post([self, reason = std::move(reason)] {
        const unsigned held = self->logout_cookie_;
        self->logout_cookie_ = 0;
        if (reason) {
            auto main = self->find("main");
            self->logout_cookie_ = gtk_application_inhibit(self->gtk_app(), main ? main->window : nullptr,
                                                           GTK_APPLICATION_INHIBIT_LOGOUT, reason->c_str());
            // No session manager (nor portal) on the bus: nothing holds a log-out, and its
            // SIGTERM or SIGHUP still ends the meeting soundly.
            if (!self->logout_cookie_ && !held)
                tesmors::print_out("The desktop session cannot be asked to wait for the recording");
        }
        // Released after the new one is held, so a new reason leaves no gap.
        if (held) gtk_application_uninhibit(self->gtk_app(), held);
    });
}

}  // namespace appshell::detail
