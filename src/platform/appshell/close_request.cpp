// The close-request protocol: what happens when the desktop asks a window to close (its close
// button, Alt+F4, a taskbar's Close), or when the system ends the app (a signal).
//
// Contract: the program's hook decides first (CloseRequestedHook); a window it does not keep is
// handed to its page as "appshell://close-requested". A page that listens closes the window
// itself, through `close`, the way its own close control does (an edit still waiting is kept
// first). A page that does not listen, has no bridge or does not answer is closed as it is.
//
// Limit: a page that takes the request has kPageCloseLimitMs to close its window; then the
// window is closed all the same.
//
// Steps: ask (once per window; a second request waits for the first), then close at the first
// of the page's "not taken" or the limit, unless the window asked is gone or its close is
// already under way. The answer holds a weak reference to the window it asked: a window of the
// same label made since is not the one asked. A close is final once `closing` is set, by this
// path or by Window::close: the delete-event it raises then lets the window go.
#include "common/print.hpp"
#include "platform/appshell/shell_private.hpp"

namespace appshell::detail {

CloseAsk close_ask_for(const std::shared_ptr<WindowImpl>& w, WindowLookup lookup) {
    return CloseAsk{std::move(lookup), w};
}

bool close_if_still_asked(const CloseAsk& ask, void (*close)(GtkWindow*)) {
    auto w = ask.window.lock();
    if (!w || w->gone || w->closing || ask.lookup(w->label) != w) return false;
    w->closing = true;
    close(w->window);
    return true;
}

bool ShellApp::on_delete(GtkWindow* win) {
    auto w = find_by_window(win);
    if (!w || w->closing) return false;
    if (close_requested_ && close_requested_(*this, w->label)) return true;
    // A second request while the page is at it waits for the page (or its limit) too.
    if (!w->page_asked) ask_page_to_close(w);
    return true;
}

void ShellApp::end_as_main_window_closes(std::string_view why) {
    if (exiting_) return;
    tesmors::print_out("Ending the application: " + std::string(why));
    auto w = find("main");
    if (!w) return exit(0);
    // Already on its way: the close under way ends the app.
    if (w->closing || w->page_asked) return;
    ask_page_to_close(w);
}

void ShellApp::ask_page_to_close(const std::shared_ptr<WindowImpl>& w) {
    w->page_asked = true;
    const std::string js = std::string(
                               "(function(){var i=window.__APPSHELL_INTERNALS__;"
                               "return !!(i&&i.dispatch&&i.dispatch(") +
                           json(kCloseRequestedEvent).dump() + ",null," + std::to_string(events_.next_event_id()) +
                           "));})()";
    auto lookup = [this](std::string_view label) { return find(label); };
    // Armed before the page answers: a page too busy to answer is closed in time all the same.
    g_timeout_add(
        kPageCloseLimitMs,
        +[](gpointer data) -> gboolean {
            std::unique_ptr<CloseAsk> ask(static_cast<CloseAsk*>(data));
            close_if_still_asked(*ask);
            return G_SOURCE_REMOVE;
        },
        new CloseAsk(close_ask_for(w, lookup)));
    webkit_web_view_evaluate_javascript(
        w->view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<CloseAsk> ask(static_cast<CloseAsk*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
            const bool taken = value && jsc_value_to_boolean(value);
            if (value) g_object_unref(value);
            if (error) g_error_free(error);
            if (!taken) close_if_still_asked(*ask);
        },
        new CloseAsk(close_ask_for(w, lookup)));
}

}  // namespace appshell::detail
