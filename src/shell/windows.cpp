/*
 * Builds the mini window's address and settings, decides what a window's close leads to, and
 * switches between the main and the mini window. The close decisions are pure functions of the
 * window label, acted on by the shell's close handlers. The two commands show one window before
 * hiding the other. create_mini_window reads the shared recording timer under its lock to put the
 * title and elapsed seconds into the new window's address.
 */
#include "shell/windows.hpp"

#include <mutex>

#include "common/print.hpp"
#include "shell/state.hpp"
#include "shell/timer.hpp"

namespace tesmors {

// Each byte is tested as unsigned, so bytes above 127 are encoded too: "Q&A 1" becomes
// "Q%26A%201", and a byte 0xC3 becomes "%C3".
std::string percent_encode_strict(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : text) {
        const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                          b == '.' || b == '_' || b == '~';
        if (keep) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 15]);
        }
    }
    return out;
}

// For title "Stand up" and 125 elapsed seconds this gives
// "/mini-window?title=Stand%20up&elapsed=125".
std::string mini_window_url(std::string_view title, std::optional<std::uint64_t> elapsed) {
    std::string url = "/mini-window?title=" + percent_encode_strict(title);
    if (elapsed) url += "&elapsed=" + std::to_string(*elapsed);
    return url;
}

appshell::WindowConfig mini_window_config(const std::string& url) {
    appshell::WindowConfig c;  // the shell's defaults, then the mini window's own settings
    c.label = "miniWindow";
    c.url = url;
    c.title = "Meeting in Progress";
    c.width = 370;
    c.height = 58;
    c.resizable = false;
    c.decorations = false;
    c.always_on_top = true;
    c.always_on_bottom = false;
    c.transparent = true;
    return c;
}

CloseStep on_close_request(std::string_view label) {
    return label == "miniWindow" ? CloseStep::open_main : CloseStep::let_close;
}

CloseStep on_window_gone(std::string_view label, bool main_visible) {
    if (label == "main") return CloseStep::end_app;
    // A mini window that goes while the main window is hidden would leave nothing on screen, so
    // the main window is shown.
    if (label == "miniWindow" && !main_visible) return CloseStep::show_main;
    return CloseStep::nothing;
}

namespace commands {

CommandResult<Unit> create_mini_window(const appshell::AppHandle& app) {
    print_out("Creating mini window with options");
    auto state = app.state<RecordingStateManager>();
    if (!state) return CommandError("The recording state is not available");
    // Held for the whole command, window operations included: they wait for the main thread,
    // so no main-thread code may take this lock (it would never get it).
    std::lock_guard lock(state->inner->mutex);
    const RecordingTimer& t = state->inner->value;
    std::optional<std::uint64_t> elapsed;
    if (t.is_recording && t.start_time) elapsed = timer::snapshot(t, TimerClock::now()).elapsed_seconds;
    const auto config = mini_window_config(mini_window_url(t.title, elapsed));

    if (auto mini = app.get_window("miniWindow")) {
        print_out("Mini window already exists, showing it");
        // The existing window keeps the page and URL it was created with.
        if (auto r = mini->show(); !r) return CommandError(r.error().text);
        // The mini window is shown before the main one is hidden, so at no step is neither on
        // screen; a failing show leaves the main window as it was.
        if (auto main = app.get_window("main"))
            if (auto r = main->hide(); !r) return CommandError(r.error().text);
        return Unit{};
    }
    if (auto r = app.create_window(config); !r) return CommandError(r.error().text);
    if (auto main = app.get_window("main"))
        if (auto r = main->hide(); !r) return CommandError(r.error().text);
    print_out("Mini window created successfully");
    return Unit{};
}

CommandResult<Unit> open_main_from_mini(const appshell::AppHandle& app) {
    print_out("Opening main window from mini window");
    auto main = app.get_window("main");
    if (!main) return CommandError("Main window not found");
    if (auto r = main->show(); !r) return CommandError(r.error().text);
    // Same order as in create_mini_window: the main window shows first, then the mini window is
    // hidden, not closed.
    if (auto mini = app.get_window("miniWindow"))
        if (auto r = mini->hide(); !r) return CommandError(r.error().text);
    print_out("Main window opened successfully");
    return Unit{};
}

}  // namespace commands

}  // namespace tesmors
