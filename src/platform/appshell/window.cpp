// Windows: creation from a description, lookup by label, and the operations that any thread
// may ask of them (carried to the main loop). The desktop's close of a window is in
// close_request.cpp.
//
// Rules of the window code:
// - No main-thread code takes a recording-state lock (the program's managed states): the mini
//   window's creation holds the timer's lock on a worker while it waits for a call to the main
//   thread, which would then never run.
// - A call to the main thread (main_thread::call, every Window operation) never returns once the
//   loop has ended: code that may run after it (the ended hook, a log line from another thread)
//   must not wait on one.
// - A close is final once `closing` is set, by either path (Window::close or the close-request
//   protocol): nothing asks the page again or keeps the window.
#include <algorithm>

#include "platform/appshell/main_thread.hpp"
#include "platform/appshell/native.hpp"
#include "platform/appshell/shell_private.hpp"

namespace appshell {

namespace detail {

// Checks under the lock that the label is known, then returns a handle that holds the app and the
// label but not the window's record; each later operation looks the label up again, so a window
// closed in between gives "window not found". The const_cast lets `shared_from_this` yield a
// non-const pointer from this const method.
std::optional<Window> ShellApp::get_window(std::string_view label) const {
    std::lock_guard lock(windows_mutex_);
    if (!windows_.count(std::string(label))) return std::nullopt;
    return Window(const_cast<ShellApp*>(this)->shared_from_this(), std::string(label));
}

// A copy of the labels taken under the lock; windows may be created or forgotten as soon as it
// returns.
std::vector<std::string> ShellApp::window_labels() const {
    std::lock_guard lock(windows_mutex_);
    std::vector<std::string> out;
    for (const auto& [k, _] : windows_) out.push_back(k);
    return out;
}

// Turns the configured URL into an address under the app's origin: an empty URL becomes "/", and a
// missing leading slash is added, so "settings.html" becomes kOrigin + "/settings.html". The
// page-reload handler in web_view.cpp also uses it when a crashed page had no app address.
std::string first_page_uri(const WindowConfig& config) {
    std::string url = config.url.empty() ? "/" : config.url;
    if (url.front() != '/') url = "/" + url;
    return std::string(kOrigin) + url;
}

ShellResult<Window> ShellApp::create_window(const WindowConfig& config) const {
    auto self = const_cast<ShellApp*>(this);
    // Creation runs on the main thread while this thread waits for the result, which is why
    // `config` can be captured by reference.
    auto r = main_thread::call([&]() -> ShellStatus { return self->create_window_now(config); });
    // A failure from `create_window_now`, such as a duplicate label, comes back as the error and
    // no handle is made.
    if (!r) return r.error();
    return Window(self->shared_from_this(), config.label);
}

// Returns shared ownership, so the record stays valid for the caller even if `forget` erases it
// from the map meanwhile.
std::shared_ptr<WindowImpl> ShellApp::find(std::string_view label) const {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
}

// A linear scan by view pointer; nullptr once the view's window has been forgotten.
std::shared_ptr<WindowImpl> ShellApp::find_by_view(WebKitWebView* view) const {
    std::lock_guard lock(windows_mutex_);
    for (const auto& [_, w] : windows_)
        if (w->view == view) return w;
    return nullptr;
}

ShellStatus ShellApp::create_window_now(const WindowConfig& c) {
    // A duplicate label is rejected before any GTK object is created.
    if (find(c.label)) return ShellError("a window with the label `" + c.label + "` already exists");
    auto w = std::make_shared<WindowImpl>();
    w->label = c.label;
    w->config = c;
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_application_add_window(gtk_app(), GTK_WINDOW(win));
    w->window = GTK_WINDOW(win);
    gtk_window_set_title(w->window, c.title.c_str());
    // The icon is used only when its width is nonzero and its buffer holds exactly width × height
    // × 4 bytes (8-bit RGBA); a 32×32 icon needs 4096. Otherwise the window keeps GTK's default
    // icon.
    if (const auto& icon = context_->default_window_icon;
        icon.width && icon.rgba.size() == size_t(icon.width) * icon.height * 4) {
        // The pixels stay with the context, which outlives every window.
        auto pb = gobj::adopt(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                       int(icon.height), int(icon.width) * 4, nullptr, nullptr));
        gtk_window_set_icon(w->window, pb.get());
    }
    gtk_window_set_default_size(w->window, static_cast<int>(c.width), static_cast<int>(c.height));
    GdkGeometry geo{};
    int hints = 0;
    // Only the limits that were set are passed: a missing minimum side becomes 0 and a missing
    // maximum side becomes G_MAXINT16. For example, max_width 800 alone gives a maximum of
    // 800×32767.
    if (c.min_width || c.min_height) {
        geo.min_width = static_cast<int>(c.min_width.value_or(0));
        geo.min_height = static_cast<int>(c.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (c.max_width || c.max_height) {
        geo.max_width = static_cast<int>(c.max_width.value_or(G_MAXINT16));
        geo.max_height = static_cast<int>(c.max_height.value_or(G_MAXINT16));
        hints |= GDK_HINT_MAX_SIZE;
    }
    // Geometry hints are applied only when at least one limit was given.
    if (hints) gtk_window_set_geometry_hints(w->window, nullptr, &geo, static_cast<GdkWindowHints>(hints));
    gtk_window_set_resizable(w->window, c.resizable);
    // A window that cannot be resized takes its requested size, not its default size.
    if (!c.resizable) gtk_widget_set_size_request(win, static_cast<int>(c.width), static_cast<int>(c.height));
    gtk_window_set_decorated(w->window, c.decorations);
    gtk_window_set_deletable(w->window, c.closable);
    gtk_window_set_keep_above(w->window, c.always_on_top);
    gtk_window_set_keep_below(w->window, c.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(w->window, c.skip_taskbar);
    gtk_window_set_accept_focus(w->window, TRUE);
    // Focus is always accepted; `focus` decides only whether the window takes focus when it is
    // first mapped.
    gtk_window_set_focus_on_map(w->window, c.focus);
    if (c.visible_on_all_workspaces) gtk_window_stick(w->window);
    // An RGBA visual is used when the screen offers one, and app-paintable stops GTK from painting
    // the window's background; together with the view's clear background from `new_web_view`,
    // blank areas show what is behind the window.
    if (c.transparent) {
        if (GdkVisual* v = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, v);
        gtk_widget_set_app_paintable(win, TRUE);
    }
    // An explicit position needs both x and y, so one alone is ignored; centering applies only
    // when no position is given.
    if (c.x && c.y)
        gtk_window_move(w->window, static_cast<int>(*c.x), static_cast<int>(*c.y));
    else if (c.center)
        gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);

    // `new_web_view` stores the view in `w->view` and connects view handlers that keep `&*w`, a
    // record that the map entry below keeps alive.
    WebKitWebView* view = new_web_view(*w);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    // Returning TRUE from delete-event keeps the window open; FALSE lets GTK destroy it, which
    // reaches `forget` through "destroy".
    g_signal_connect(win, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer self) -> gboolean {
                         return static_cast<ShellApp*>(self)->on_delete(GTK_WINDOW(widget)) ? TRUE : FALSE;
                     }),
                     this);
    g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                         static_cast<ShellApp*>(self)->forget(GTK_WINDOW(widget));
                     }),
                     this);
    // Returns FALSE so GTK still handles the configure event itself.
    g_signal_connect(win, "configure-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEventConfigure*, gpointer self) -> gboolean {
                         static_cast<ShellApp*>(self)->on_configure(GTK_WINDOW(widget));
                         return FALSE;
                     }),
                     this);
    {
        // The record is registered before the first load starts, so handlers that look the window
        // up by label or by view find it.
        std::lock_guard lock(windows_mutex_);
        windows_[c.label] = w;
    }
    webkit_web_view_load_uri(view, first_page_uri(c).c_str());
    // Maximize and fullscreen are requested before the window is shown, so it maps in that state.
    if (c.maximized) gtk_window_maximize(w->window);
    if (c.fullscreen) gtk_window_fullscreen(w->window);
    // `gtk_widget_show` does not show children, so the view is shown separately; a window created
    // invisible still has its view ready when it is shown later.
    gtk_widget_show(GTK_WIDGET(view));
    if (c.visible) {
        gtk_widget_show(win);
        if (c.focus) gtk_window_present(w->window);
    }
    return tesmors::ok_status();
}

void ShellApp::forget(GtkWindow* win) {
    std::string label;
    {
        std::lock_guard lock(windows_mutex_);
        // An unknown window, for example one already forgotten, is ignored.
        auto it =
            std::find_if(windows_.begin(), windows_.end(), [win](const auto& e) { return e.second->window == win; });
        if (it == windows_.end()) return;
        label = it->first;
        // Drops any saved press, so `start_dragging` cannot use a press from a window that is
        // gone.
        it->second->last_press.reset();
        // A close answered later finds it gone, even while something still holds the record.
        it->second->gone = true;
        windows_.erase(it);
    }
    // The closed hook runs after the lock is released and is skipped while the app is exiting.
    if (window_closed_ && !exiting_) window_closed_(*this, label);
}

std::shared_ptr<WindowImpl> ShellApp::find_by_window(GtkWindow* win) const {
    std::lock_guard lock(windows_mutex_);
    for (const auto& [_, w] : windows_)
        if (w->window == win) return w;
    return nullptr;
}

// Configure events come for moves as well as resizes, so `last_sizes_` keeps the last size per
// label and only a size change is emitted. The first event always differs from the default {0,0}.
// A move at 800×600 emits nothing, while a resize to 801×600 emits {label, 801, 600}.
void ShellApp::on_configure(GtkWindow* win) {
    std::shared_ptr<WindowImpl> w;
    {
        std::lock_guard lock(windows_mutex_);
        for (const auto& [_, x] : windows_)
            if (x->window == win) w = x;
    }
    if (!w) return;
    int width = 0, height = 0;
    gtk_window_get_size(win, &width, &height);
    if (width == last_sizes_[w->label].first && height == last_sizes_[w->label].second) return;
    last_sizes_[w->label] = {width, height};
    (void)emit_to(w->label, "appshell://resize", json{{"label", w->label}, {"width", width}, {"height", height}});
}

}  // namespace detail

namespace native {
// Each of these returns nullptr when there is no current shell or no window with the label. The
// lookup does not go through the main thread.
GtkWindow* window(std::string_view label) {
    auto* shell = detail::current();
    auto w = shell ? shell->find(label) : nullptr;
    return w ? w->window : nullptr;
}
WebKitWebView* web_view(std::string_view label) {
    auto* shell = detail::current();
    auto w = shell ? shell->find(label) : nullptr;
    return w ? w->view : nullptr;
}
GtkApplication* application() {
    auto* shell = detail::current();
    return shell ? shell->gtk_app() : nullptr;
}
}  // namespace native

namespace {
// Runs `f` on the main thread against the record found by label at that moment, or returns "window
// not found" when the shell or the window is gone. The caller waits for the result, so captures by
// reference stay valid.
template <class F>
auto on_window(const std::string& label, F&& f) {
    return main_thread::call([&]() -> decltype(f(std::declval<detail::WindowImpl&>())) {
        auto* shell = detail::current();
        auto w = shell ? shell->find(label) : nullptr;
        if (!w) return ShellError("window not found: " + label);
        return f(*w);
    });
}
using detail::WindowImpl;
}  // namespace

ShellStatus Window::show() const {
    return on_window(label_, [](WindowImpl& w) -> ShellStatus {
        gtk_widget_show(GTK_WIDGET(w.window));
        return tesmors::ok_status();
    });
}
ShellStatus Window::hide() const {
    return on_window(label_, [](WindowImpl& w) -> ShellStatus {
        gtk_widget_hide(GTK_WIDGET(w.window));
        return tesmors::ok_status();
    });
}
ShellStatus Window::set_focus() const {
    return on_window(label_, [](WindowImpl& w) -> ShellStatus {
        gtk_window_present(w.window);
        gtk_widget_grab_focus(GTK_WIDGET(w.view));
        return tesmors::ok_status();
    });
}
ShellStatus Window::close() const {
    return on_window(label_, [](WindowImpl& w) -> ShellStatus {
        // Final: the delete-event this raises lets the window go (close_request.cpp).
        w.closing = true;
        gtk_window_close(w.window);
        return tesmors::ok_status();
    });
}
ShellStatus Window::minimize() const {
    return on_window(label_, [](WindowImpl& w) -> ShellStatus {
        gtk_window_iconify(w.window);
        return tesmors::ok_status();
    });
}
ShellStatus Window::toggle_maximize() const {
    return on_window(label_, [](WindowImpl& w) -> ShellStatus {
        // The state is read back from GTK on each call rather than kept in a flag.
        if (gtk_window_is_maximized(w.window))
            gtk_window_unmaximize(w.window);
        else
            gtk_window_maximize(w.window);
        return tesmors::ok_status();
    });
}
ShellStatus Window::set_fullscreen(bool on) const {
    return on_window(label_, [on](WindowImpl& w) -> ShellStatus {
        if (on)
            gtk_window_fullscreen(w.window);
        else
            gtk_window_unfullscreen(w.window);
        return tesmors::ok_status();
    });
}
ShellResult<bool> Window::is_fullscreen() const {
    return on_window(label_, [](WindowImpl& w) -> ShellResult<bool> {
        // Before the window is realized there is no GdkWindow, so the answer is false.
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
        return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    });
}
ShellResult<bool> Window::is_maximized() const {
    return on_window(label_,
                     [](WindowImpl& w) -> ShellResult<bool> { return gtk_window_is_maximized(w.window) != FALSE; });
}
ShellResult<bool> Window::is_visible() const {
    return on_window(label_, [](WindowImpl& w) -> ShellResult<bool> {
        return gtk_widget_get_visible(GTK_WIDGET(w.window)) != FALSE;
    });
}
ShellStatus Window::set_title(const std::string& title) const {
    return on_window(label_, [&title](WindowImpl& w) -> ShellStatus {
        gtk_window_set_title(w.window, title.c_str());
        return tesmors::ok_status();
    });
}
ShellStatus Window::start_dragging() const {
    return on_window(label_, [](WindowImpl& w) -> ShellStatus {
        // Uses the press saved by the view's button-press handler; release clears it, so this
        // succeeds only while a button is still held. The drag starts from that press's button,
        // root coordinates and time.
        if (!w.last_press) return ShellError("no pointer is pressed on the window");
        auto* b = reinterpret_cast<GdkEventButton*>(w.last_press.get());
        gtk_window_begin_move_drag(w.window, static_cast<gint>(b->button), static_cast<gint>(b->x_root),
                                   static_cast<gint>(b->y_root), b->time);
        return tesmors::ok_status();
    });
}
ShellResult<std::string> Window::url() const {
    return on_window(label_, [](WindowImpl& w) -> ShellResult<std::string> {
        const char* u = webkit_web_view_get_uri(w.view);
        // An empty string when the view has no address yet.
        return std::string(u ? u : "");
    });
}
ShellResult<std::pair<int, int>> Window::inner_size() const {
    return on_window(label_, [](WindowImpl& w) -> ShellResult<std::pair<int, int>> {
        int width = 0, height = 0;
        // The same measure the resize event reports.
        gtk_window_get_size(w.window, &width, &height);
        return std::pair{width, height};
    });
}
ShellStatus Window::eval(const std::string& script) const {
    return on_window(label_, [&script](WindowImpl& w) -> ShellStatus {
        // No completion callback is given, so the script's result and any error it throws are not
        // reported; success means only that the script was handed to the view.
        webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return tesmors::ok_status();
    });
}

}  // namespace appshell
