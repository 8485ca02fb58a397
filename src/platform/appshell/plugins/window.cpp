/*
 * Handles the page's window commands against the window its `label` argument names, or the calling
 * page's own window when none is named. handle claims only the names in its table; for those it
 * resolves the window, runs the operation and answers through the call's resolver, or rejects when
 * the window is not found.
 */
#include "platform/appshell/plugins/window.hpp"

#include <algorithm>

#include "platform/appshell/main_thread.hpp"
#include "platform/appshell/native.hpp"
#include "platform/appshell/plugins/args.hpp"

namespace appshell::scripts {
extern const std::string_view window;
}

namespace appshell::plugins {

std::optional<std::string> WindowPlugin::page_script() const { return std::string(scripts::window); }

bool WindowPlugin::handle(std::string_view command, Invoke& inv) {
    static const std::string_view known[] = {
        "close",          "minimize",       "toggle_maximize", "internal_toggle_maximize",
        "start_dragging", "set_fullscreen", "is_fullscreen",   "is_maximized",
        "set_title"};
    // A command outside the table is left unclaimed by returning false.
    if (std::find(std::begin(known), std::end(known), command) == std::end(known)) return false;
    // The window named by `label`, else the caller's own.
    auto label = args::optional_string(inv, "label", inv.message.window_label);
    // With no usable label nothing is done, but the command still counts as handled.
    if (!label) return true;
    auto w = inv.app->get_window(*label);
    if (!w) {
        inv.resolver.reject("window not found: " + *label);
        return true;
    }
    if (command == "close")
        args::answer(inv, w->close());
    else if (command == "minimize")
        args::answer(inv, w->minimize());
    else if (command == "toggle_maximize")
        args::answer(inv, w->toggle_maximize());
    else if (command == "internal_toggle_maximize") {
        // The double click on a drag region: only windows that may be resized are maximized.
        const bool resizable = main_thread::call([&] {
            GtkWindow* gw = native::window(*label);
            return gw && gtk_window_get_resizable(gw);
        });
        // A window that cannot be resized is left as it is, and the call still succeeds.
        args::answer(inv, resizable ? w->toggle_maximize() : ShellStatus(tesmors::ok_status()));
    } else if (command == "start_dragging")
        args::answer(inv, w->start_dragging());
    else if (command == "set_fullscreen") {
        // Without a usable boolean `value` no answer is given here.
        auto on = args::boolean(inv, "value");
        if (on) args::answer(inv, w->set_fullscreen(*on));
    } else if (command == "is_fullscreen")
        args::answer(inv, w->is_fullscreen());
    else if (command == "is_maximized")
        args::answer(inv, w->is_maximized());
    else if (command == "set_title") {
        auto title = args::string(inv, "value");
        if (title) args::answer(inv, w->set_title(*title));
    }
    return true;
}

}  // namespace appshell::plugins
