// The window shell over GTK 3 and WebKitGTK: windows, the app's URI scheme, the command bridge
// and the event bus.
#include "platform/appshell/app.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <unistd.h>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/appshell/asset_protocol.hpp"
#include "platform/appshell/log.hpp"
#include "platform/appshell/main_thread.hpp"
#include "platform/appshell/native.hpp"
#include "platform/appshell/paths.hpp"
#include "platform/appshell/plugins/deep_link.hpp"
#include "platform/appshell/runtime.hpp"

namespace appshell {

namespace {

// Pages load from kOrigin; is_app_uri, the Origin check in on_ipc and the CORS headers all compare
// against this exact string.
constexpr const char* kScheme = "appshell";
constexpr const char* kOrigin = "appshell://localhost";
// Commands travel as fetch requests to a scheme of their own, so every call carries the
// Origin of the calling document.
constexpr const char* kIpcScheme = "ipc";

// Set in run, read by main_thread::is_main. g_main_loop_started is true from the first activation
// until g_application_run returns, and emit_impl only sends events to pages while it is set.
std::thread::id g_main_thread_id;
std::atomic<bool> g_main_loop_started{false};

// Decodes each %XX pair with two hex digits into one byte and copies every other character as it
// is; "plugin%3Afs" becomes "plugin:fs".
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit((unsigned char)s[i + 1]) &&
            std::isxdigit((unsigned char)s[i + 2])) {
            out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

bool is_app_uri(std::string_view uri) {
    return uri == kOrigin || uri.rfind(std::string(kOrigin) + "/", 0) == 0 || uri.rfind("about:", 0) == 0;
}

// Arguments are NUL-separated in /proc/self/cmdline; if the file cannot be read the vector is
// empty.
std::vector<std::string> read_cmdline() {
    std::ifstream f("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string a;
    while (std::getline(f, a, '\0')) args.push_back(a);
    return args;
}

// "scheme:…" with a valid scheme name, as opposed to an option or a file name.
bool looks_like_url(const std::string& a) {
    // "tesmors:open" qualifies; "--automation" and "/tmp/a:b" do not, because the first character
    // must be a letter and the rest before the colon letters, digits, '+', '-' or '.'.
    const auto colon = a.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(a[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(a[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// JSON string encoding doubles as a JavaScript string literal; invalid UTF-8 is replaced instead
// of throwing.
std::string js_string(std::string_view s) {
    return json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Per-window state shared through shared_ptr between windows_ and callers of find. last_press is
// an owned copy of the newest button press, freed on the next press, on release and in forget.
struct WindowImpl {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WindowConfig config;
    GdkEvent* last_press = nullptr;
};

}  // namespace

class ShellApp;
// Points at the running shell only while run is inside app->run(); native:: and on_window return
// nothing or an error when it is null.
static ShellApp* g_shell = nullptr;

class ShellApp final : public AppHandle {
public:
    // The builder's plugins, setup hook, invoke handler and states are moved in. Automation is
    // switched on when "--automation" appears anywhere on the command line.
    ShellApp(Builder b, Context c)
        : plugins_(std::move(b.plugins_)), setup_(std::move(b.setup_)), invoke_handler_(std::move(b.invoke_handler_)) {
        states_ = std::move(b.states_);
        context_ = std::make_shared<const Context>(std::move(c));
        for (const auto& a : read_cmdline())
            if (a == "--automation") automation_ = true;
    }

    // Blocks inside g_application_run until the app quits. The returned code is exit_code_, unless
    // the loop itself failed with no exit code set.
    ShellResult<int> run() {
        g_main_thread_id = std::this_thread::get_id();
        // An empty identifier falls back to a fixed id; an id that GApplication rejects is passed
        // as nullptr, which gives an application without the single-instance handoff.
        const std::string id = context_->identifier.empty() ? "app.appshell" : context_->identifier;
        // One instance per session bus: a second start hands its URLs (or a plain activation)
        // to the running instance and ends.
        gtk_app_ = gtk_application_new(g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr,
                                       G_APPLICATION_HANDLES_OPEN);
        g_signal_connect(
            gtk_app_, "activate",
            G_CALLBACK(+[](GtkApplication*, gpointer self) { static_cast<ShellApp*>(self)->on_activate(); }), this);
        // Each GFile becomes its URI string before on_open runs; the returned string is freed
        // after it is copied.
        g_signal_connect(gtk_app_, "open",
                         G_CALLBACK(+[](GtkApplication*, GFile** files, gint n, gchar*, gpointer self) {
                             std::vector<std::string> uris;
                             for (gint i = 0; i < n; ++i) {
                                 char* u = g_file_get_uri(files[i]);
                                 if (u) uris.emplace_back(u);
                                 g_free(u);
                             }
                             static_cast<ShellApp*>(self)->on_open(uris);
                         }),
                         this);
        // Only URL arguments go to GApplication; the other arguments are ours.
        std::vector<std::string> args = {"tesmors"};
        const auto cmdline = read_cmdline();
        for (std::size_t i = 1; i < cmdline.size(); ++i)
            if (looks_like_url(cmdline[i])) args.push_back(cmdline[i]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int status = g_application_run(G_APPLICATION(gtk_app_), static_cast<int>(args.size()), argv.data());
        // Cleared after the loop ends, so emits from then on reach only native listeners.
        g_main_loop_started = false;
        if (status != 0 && exit_code_ == 0)
            return ShellError("the event loop failed with status " + std::to_string(status));
        return exit_code_.load();
    }

    // ---- AppHandle ----
    ShellStatus emit(std::string_view event, const json& payload) const override {
        return emit_impl(std::nullopt, event, payload);
    }
    ShellStatus emit_to(std::string_view label, std::string_view event, const json& payload) const override {
        return emit_impl(std::string(label), event, payload);
    }
    std::uint64_t listen(std::string event, EventHandler handler) const override {
        std::lock_guard lock(listeners_mutex_);
        // Pre-increment, so ids start at 1 and 0 is never handed out.
        auto id = ++next_listener_;
        listeners_[id] = {std::move(event), std::move(handler)};
        return id;
    }
    void unlisten(std::uint64_t id) const override {
        std::lock_guard lock(listeners_mutex_);
        listeners_.erase(id);
    }
    std::optional<Window> get_window(std::string_view label) const override {
        std::lock_guard lock(windows_mutex_);
        if (!windows_.count(std::string(label))) return std::nullopt;
        // Window keeps the app alive through shared_from_this, which needs the ShellApp to be
        // owned by a shared_ptr, as run sets up.
        return Window(const_cast<ShellApp*>(this)->shared_from_this(), std::string(label));
    }
    std::vector<std::string> window_labels() const override {
        std::lock_guard lock(windows_mutex_);
        std::vector<std::string> out;
        for (const auto& [k, _] : windows_) out.push_back(k);
        return out;
    }
    ShellResult<Window> create_window(const WindowConfig& config) const override {
        auto self = const_cast<ShellApp*>(this);
        // The GTK work goes through main_thread::call, and its ShellStatus is checked before a
        // Window handle is built.
        auto r = main_thread::call([&]() -> ShellStatus { return self->create_window_now(config); });
        if (!r) return r.error();
        return Window(self->shared_from_this(), config.label);
    }
    std::shared_ptr<Plugin> plugin(std::string_view name) const override {
        for (const auto& p : plugins_)
            if (p->name() == name) return p;
        return nullptr;
    }
    void exit(int code) const override {
        auto self = const_cast<ShellApp*>(this);
        // The code is stored before the quit is queued, so run returns it once the loop ends; it
        // is atomic because exit may be called from worker threads.
        self->exit_code_ = code;
        main_thread::post([self] { g_application_quit(G_APPLICATION(self->gtk_app_)); });
    }
    void restart() const override {
        // Re-executes with the same argv; on success execv never returns, so only a failure
        // reaches the stderr line.
        auto args = read_cmdline();
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::cout.flush();
        // The installed file by its name: after an update /proc/self/exe is the replaced one.
        std::error_code ec;
        std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
        // The kernel appends " (deleted)" once the running binary has been replaced, as in
        // "/usr/bin/tesmors (deleted)", which becomes "/usr/bin/tesmors".
        if (const std::string gone = " (deleted)"; exe.size() > gone.size() && exe.ends_with(gone))
            exe.resize(exe.size() - gone.size());
        // If the link cannot be read or the stripped path is not executable, the old image is run
        // again through /proc/self/exe.
        if (ec || exe.empty() || access(exe.c_str(), X_OK) != 0) exe = "/proc/self/exe";
        execv(exe.c_str(), argv.data());
        std::cerr << "restart failed: " << std::strerror(errno) << std::endl;
    }

    // ---- internals ----
    std::shared_ptr<WindowImpl> find(std::string_view label) const {
        std::lock_guard lock(windows_mutex_);
        // Returns a shared_ptr copy, so callers can keep using the window after the lock is
        // released.
        auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second;
    }
    // Linear scan under the lock; used by on_ipc to tie a request to the window whose view sent
    // it.
    std::shared_ptr<WindowImpl> find_by_view(WebKitWebView* view) const {
        std::lock_guard lock(windows_mutex_);
        for (const auto& [_, w] : windows_)
            if (w->view == view) return w;
        return nullptr;
    }
    GtkApplication* gtk_app() const { return gtk_app_; }

private:
    void on_open(const std::vector<std::string>& uris) {
        // A first start with a URL is opened, not activated.
        if (!activated_) on_activate();
        // If no plugin is named "deep-link", or it is another type, the URLs are dropped.
        if (auto p = std::dynamic_pointer_cast<plugins::DeepLinkPlugin>(plugin("deep-link"))) p->open_urls(uris);
    }

    void on_activate() {
        // Later activations, such as a second start without URLs, only raise the main window.
        if (activated_) {
            if (auto w = find("main")) gtk_window_present(w->window);
            return;
        }
        activated_ = true;
        g_main_loop_started = true;
        // Order matters: the web context must exist before any view is created, plugins are set up
        // before the configured windows open, and the setup hook runs last, when the windows
        // exist.
        setup_web_context();
        for (const auto& p : plugins_) p->setup(*this);
        for (const auto& w : context_->windows) {
            if (!w.create) continue;
            // A failed window is logged and the remaining windows are still created.
            if (auto r = create_window_now(w); !r)
                std::cerr << "Failed to create window " << w.label << ": " << r.error().text << std::endl;
        }
        if (setup_) setup_(*this);
    }

    void setup_web_context() {
        // Web storage and cache go under a "webview" folder in the app's data and cache
        // directories.
        auto base = paths::app_data_dir(context_->identifier) / "webview";
        auto cache = paths::app_cache_dir(context_->identifier) / "webview";
        WebKitWebsiteDataManager* dm = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                       "base-cache-directory", cache.c_str(), nullptr);
        web_context_ = webkit_web_context_new_with_website_data_manager(dm);
        // Only the local reference is dropped; the web context keeps the data manager.
        g_object_unref(dm);
        webkit_web_context_register_uri_scheme(
            web_context_, kScheme,
            +[](WebKitURISchemeRequest* req, gpointer self) { static_cast<ShellApp*>(self)->on_scheme_request(req); },
            this, nullptr);
        webkit_web_context_register_uri_scheme(
            web_context_, kIpcScheme,
            +[](WebKitURISchemeRequest* req, gpointer self) {
                // The path arrives as "/plugin%3Afs%7Cread"; the leading slash is removed, and a
                // missing path gives an empty command name.
                const char* p = webkit_uri_scheme_request_get_path(req);
                static_cast<ShellApp*>(self)->on_ipc(req, p && *p == '/' ? p + 1 : "");
            },
            this, nullptr);
        // Both schemes are marked secure and CORS-enabled, which lets appshell pages fetch ipc:
        // URLs with CORS headers.
        WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_context_);
        webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);
        webkit_security_manager_register_uri_scheme_as_secure(sm, kIpcScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kIpcScheme);
        // Automation is only allowed with --automation; the "automation-started" handler then
        // describes the app and supplies views.
        if (automation_) {
            webkit_web_context_set_automation_allowed(web_context_, TRUE);
            g_signal_connect(web_context_, "automation-started",
                             G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* s, gpointer self) {
                                 static_cast<ShellApp*>(self)->on_automation_started(s);
                             }),
                             this);
        }
    }

    // The application info carries the name "tesmors" and the package version; it is released
    // after the session takes it.
    void on_automation_started(WebKitAutomationSession* session) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "tesmors");
        webkit_application_info_set_version(info, context_->package.version_major, context_->package.version_minor,
                                            context_->package.version_patch);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                             return static_cast<ShellApp*>(self)->on_automation_create_view();
                         }),
                         this);
    }

    // The first automation view is the main window's own, so tests drive the real app.
    WebKitWebView* on_automation_create_view() {
        // The first request gets the main window's view, if one exists; later ones get new windows
        // labelled "automation-1", "automation-2" and so on.
        if (!automation_view_given_) {
            automation_view_given_ = true;
            if (auto w = find("main")) return w->view;
        }
        WindowConfig c;
        c.label = "automation-" + std::to_string(++automation_windows_);
        c.title = c.label;
        // A failed window returns nullptr to the automation session.
        if (auto r = create_window_now(c); !r) return nullptr;
        return find(c.label)->view;
    }

    // Merges {label, assetPrefix} into window.__APPSHELL_INTERNALS__ and keeps any properties
    // already there; assetPrefix is present only when the asset protocol could be started.
    std::string internals_script(const std::string& label) const {
        json v = {{"label", label}};
        if (asset_protocol::ensure_started(context_->asset_scope_allow, context_->asset_scope_deny))
            v["assetPrefix"] = asset_protocol::url_prefix();
        return "window.__APPSHELL_INTERNALS__ = Object.assign(window.__APPSHELL_INTERNALS__ || {}, " + v.dump() + ");";
    }

    // Each script is injected at document start in the top frame, and only into pages matching the
    // allow pattern.
    void add_script(WebKitUserContentManager* ucm, const std::string& source) const {
        // Only the app's own pages, top frame only, get the page API.
        static const char* allow[] = {"appshell://localhost/*", nullptr};
        WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(ucm, s);
        webkit_user_script_unref(s);
    }

public:
    // Builds the GTK window and its web view from the config. It is run on the main thread, and a
    // duplicate label is refused before anything is created.
    ShellStatus create_window_now(const WindowConfig& c) {
        if (find(c.label)) return ShellError("a window with the label `" + c.label + "` already exists");
        auto w = std::make_shared<WindowImpl>();
        w->label = c.label;
        w->config = c;
        GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_application_add_window(gtk_app_, GTK_WINDOW(win));
        w->window = GTK_WINDOW(win);
        gtk_window_set_title(w->window, c.title.c_str());
        // The icon is used only when its RGBA buffer holds exactly width * height * 4 bytes, as in
        // 4096 bytes for 32×32. The pixbuf borrows the buffer from context_, which lives as long
        // as the app.
        if (const auto& icon = context_->default_window_icon;
            icon.width && icon.rgba.size() == size_t(icon.width) * icon.height * 4) {
            GdkPixbuf* pb = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                     int(icon.height), int(icon.width) * 4, nullptr, nullptr);
            gtk_window_set_icon(w->window, pb);
            g_object_unref(pb);
        }
        gtk_window_set_default_size(w->window, static_cast<int>(c.width), static_cast<int>(c.height));
        GdkGeometry geo{};
        int hints = 0;
        // A minimum is set when either bound is given; the missing one becomes 0.
        if (c.min_width || c.min_height) {
            geo.min_width = static_cast<int>(c.min_width.value_or(0));
            geo.min_height = static_cast<int>(c.min_height.value_or(0));
            hints |= GDK_HINT_MIN_SIZE;
        }
        // A missing maximum bound becomes G_MAXINT16, 32767.
        if (c.max_width || c.max_height) {
            geo.max_width = static_cast<int>(c.max_width.value_or(G_MAXINT16));
            geo.max_height = static_cast<int>(c.max_height.value_or(G_MAXINT16));
            hints |= GDK_HINT_MAX_SIZE;
        }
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
        gtk_window_set_focus_on_map(w->window, c.focus);
        if (c.visible_on_all_workspaces) gtk_window_stick(w->window);
        if (c.transparent) {
            if (GdkVisual* v = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, v);
            gtk_widget_set_app_paintable(win, TRUE);
        }
        // An explicit position needs both x and y; otherwise the window is centred only when
        // center is set.
        if (c.x && c.y)
            gtk_window_move(w->window, static_cast<int>(*c.x), static_cast<int>(*c.y));
        else if (c.center)
            gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);

        // Scripts run in this order: the internals object first, then the global page API when
        // enabled, then each plugin's page script.
        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        add_script(ucm, internals_script(c.label));
        if (context_->with_global_page_api)
            for (const auto& s : context_->global_api_scripts) add_script(ucm, s);
        for (const auto& p : plugins_)
            if (auto s = p->page_script()) add_script(ucm, *s);
        WebKitWebsitePolicies* policies =
            webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
        // Every view shares web_context_, so both schemes, the security settings and the data
        // directories apply to all windows.
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                  "user-content-manager", ucm, "is-controlled-by-automation",
                                                  automation_ ? TRUE : FALSE, "website-policies", policies, nullptr));
        // The view holds its own references to the policies and the content manager.
        g_object_unref(policies);
        g_object_unref(ucm);
        w->view = view;
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_developer_extras(settings, c.devtools);
        webkit_settings_set_enable_javascript(settings, !c.javascript_disabled);
        // Together with on_decide_policy, which ignores new-window actions, pages cannot open
        // windows of their own.
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        if (c.user_agent) webkit_settings_set_user_agent(settings, c.user_agent->c_str());
        if (c.transparent) {
            GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(view, &clear);
        }
        g_signal_connect(view, "decide-policy", G_CALLBACK(&ShellApp::on_decide_policy), this);
        // window.close() from the page or an automation session closing its window.
        g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                             if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v)); GTK_IS_WINDOW(top))
                                 gtk_widget_destroy(top);
                         }),
                         nullptr);
        // Receives the raw WindowImpl pointer; the copied press event is what start_dragging
        // needs: its button, root coordinates and time.
        g_signal_connect(view, "button-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventButton* ev, gpointer data) -> gboolean {
                             auto* impl = static_cast<WindowImpl*>(data);
                             if (impl->last_press) gdk_event_free(impl->last_press);
                             impl->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(ev));
                             return FALSE;  // the page still gets the press
                         }),
                         w.get());
        // A drag starts only from a press that is still held.
        g_signal_connect(view, "button-release-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer data) -> gboolean {
                             auto* impl = static_cast<WindowImpl*>(data);
                             if (impl->last_press) gdk_event_free(impl->last_press);
                             impl->last_press = nullptr;
                             return FALSE;
                         }),
                         w.get());
        gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
        // Destroying the toplevel removes its entry from windows_ and frees any stored press.
        g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                             static_cast<ShellApp*>(self)->forget(GTK_WINDOW(widget));
                         }),
                         this);
        // Each configure event is passed to on_configure; returning FALSE lets GTK handle it as
        // well.
        g_signal_connect(win, "configure-event",
                         G_CALLBACK(+[](GtkWidget* widget, GdkEventConfigure*, gpointer self) -> gboolean {
                             static_cast<ShellApp*>(self)->on_configure(GTK_WINDOW(widget));
                             return FALSE;
                         }),
                         this);
        {
            // The window is registered before its URL loads, so commands and events from the first
            // page already find it by label.
            std::lock_guard lock(windows_mutex_);
            windows_[c.label] = w;
        }
        std::string url = c.url.empty() ? "/" : c.url;
        if (url.front() != '/') url = "/" + url;
        webkit_web_view_load_uri(view, (std::string(kOrigin) + url).c_str());
        if (c.maximized) gtk_window_maximize(w->window);
        if (c.fullscreen) gtk_window_fullscreen(w->window);
        gtk_widget_show(GTK_WIDGET(view));
        // A hidden window stays unshown; focus only raises a window that is shown.
        if (c.visible) {
            gtk_widget_show(win);
            if (c.focus) gtk_window_present(w->window);
        }
        return tesmors::ok_status();
    }

private:
    // Erases the first entry whose GTK window matches and frees its stored press; an unknown
    // window changes nothing.
    void forget(GtkWindow* win) {
        std::lock_guard lock(windows_mutex_);
        for (auto it = windows_.begin(); it != windows_.end(); ++it) {
            if (it->second->window != win) continue;
            if (it->second->last_press) gdk_event_free(it->second->last_press);
            it->second->last_press = nullptr;
            windows_.erase(it);
            return;
        }
    }

    void on_configure(GtkWindow* win) {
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

    // Responses are always let through. New-window actions, and navigations to a missing URI or
    // one outside the app, are ignored; returning TRUE marks the decision as handled.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(req);
        // The app never opens windows of its own and never leaves its origin.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri || !is_app_uri(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }

    // The body is moved into a heap string that the GBytes frees when its last reference goes, so
    // the bytes are not copied. Every response is sent with "no-store".
    static void finish(WebKitURISchemeRequest* req, int status, const std::string& mime, std::string body,
                       const std::vector<std::pair<std::string, std::string>>& extra_headers = {}) {
        auto* holder = new std::string(std::move(body));
        GBytes* bytes = g_bytes_new_with_free_func(
            holder->data(), holder->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, holder);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* resp =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
        // Navigation reads the bare media type; fetch reads the header.
        webkit_uri_scheme_response_set_content_type(resp, mime.substr(0, mime.find(';')).c_str());
        SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(h, "Content-Type", mime.c_str());
        soup_message_headers_append(h, "Cache-Control", "no-store");
        for (const auto& [k, v] : extra_headers) soup_message_headers_append(h, k.c_str(), v.c_str());
        webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership
        webkit_uri_scheme_request_finish_with_response(req, resp);
        // Only the local references are dropped once the request is finished.
        g_object_unref(resp);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    void on_scheme_request(WebKitURISchemeRequest* req) {
        // A request without a path is served as "/".
        std::string path = webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "/";
        std::optional<Asset> asset;
        if (context_->assets) asset = context_->assets->resolve(path);
        // A missing asset resolver and an unresolved path both give a plain-text 404.
        if (!asset) return finish(req, 404, "text/plain", "not found");
        std::vector<std::pair<std::string, std::string>> headers;
        if (asset->csp) headers.emplace_back("Content-Security-Policy", *asset->csp);
        // The asset's CSP, if any, travels as a header, and an empty media type becomes
        // application/octet-stream.
        finish(req, 200, asset->mime_type.empty() ? "application/octet-stream" : asset->mime_type,
               std::string(asset->bytes.begin(), asset->bytes.end()), headers);
    }

    // Reads the request body in 16 KiB pieces until a read returns 0 or less; without a body
    // stream the result is empty.
    static std::string read_body(WebKitURISchemeRequest* req) {
        std::string body;
        GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
        if (!in) return body;
        char buf[16384];
        for (;;) {
            gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
            if (n <= 0) break;
            body.append(buf, static_cast<size_t>(n));
        }
        g_object_unref(in);
        return body;
    }

    // Checks run in a fixed order: Origin first, then the OPTIONS preflight, then POST only; after
    // that the call is tied to its window and dispatched.
    void on_ipc(WebKitURISchemeRequest* req, const std::string& encoded_name) {
        const std::vector<std::pair<std::string, std::string>> cors = {{"Access-Control-Allow-Origin", kOrigin}};
        const char* method = webkit_uri_scheme_request_get_http_method(req);
        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req);
        // A request without headers or without an Origin header is refused with 403, like a
        // foreign origin.
        const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
        // Only pages served by the app's own scheme may call the host.
        if (!origin || std::strcmp(origin, kOrigin) != 0)
            return finish(req, 403, "application/json", json("Calls from this origin are not allowed").dump());
        if (method && std::strcmp(method, "OPTIONS") == 0)
            return finish(req, 204, "text/plain", "",
                          {{"Access-Control-Allow-Origin", kOrigin},
                           {"Access-Control-Allow-Methods", "POST"},
                           {"Access-Control-Allow-Headers", "Content-Type"}});
        if (!method || std::strcmp(method, "POST") != 0)
            return finish(req, 405, "application/json", json("Commands are called with POST").dump(), cors);
        // The window label stays empty when the requesting view is not one of windows_.
        auto w = find_by_view(webkit_uri_scheme_request_get_web_view(req));

        Invoke inv;
        inv.message.command = percent_decode(encoded_name);
        inv.message.window_label = w ? w->label : "";
        inv.message.local = true;
        std::string body = read_body(req);
        // An empty body becomes {}. Invalid JSON, parsed without exceptions, yields a discarded
        // value that is replaced by null.
        inv.message.payload = body.empty() ? json::object() : json::parse(body, nullptr, false);
        if (inv.message.payload.is_discarded()) inv.message.payload = json();
        // The extra reference keeps the request alive until the resolver's posted task has
        // finished it and drops the reference.
        g_object_ref(req);
        inv.resolver = Resolver([req, cors](bool ok, std::string text) {
            // Finishing is always posted to the main thread, so a resolver may be called from any
            // thread; success answers 200, rejection 400.
            main_thread::post([req, ok, text = std::move(text), cors]() mutable {
                finish(req, ok ? 200 : 400, "application/json", std::move(text), cors);
                g_object_unref(req);
            });
        });
        inv.app = shared_from_this();
        dispatch(std::move(inv));
    }

    // "plugin:fs|read_file" gives the plugin "fs" and the subcommand "read_file"; "plugin:fs"
    // gives an empty subcommand. The full command, the window label and the local flag go to the
    // authority, and a missing authority denies everything.
    void dispatch(Invoke inv) {
        const std::string& cmd = inv.message.command;
        if (cmd.rfind("plugin:", 0) == 0) {
            auto bar = cmd.find('|');
            std::string name = bar == std::string::npos ? cmd.substr(7) : cmd.substr(7, bar - 7);
            std::string sub = bar == std::string::npos ? "" : cmd.substr(bar + 1);
            bool granted =
                context_->authority && context_->authority->allowed(cmd, inv.message.window_label, inv.message.local);
            if (!granted)
                return inv.resolver.reject(cmd + " not allowed. Command not found or not granted to this window");
            auto p = plugin(name);
            if (!p) return inv.resolver.reject(command_not_found(cmd));
            // The Invoke is moved into a shared_ptr so the worker lambda stays copyable; a plugin
            // that reports it did not handle the subcommand gets a not-found rejection.
            auto shared = std::make_shared<Invoke>(std::move(inv));
            runtime::spawn([p, sub, shared] {
                if (!p->handle(sub, *shared)) shared->resolver.reject(command_not_found(shared->message.command));
            });
            return;
        }
        std::string name = cmd;
        // Every other command goes to the app's invoke handler; no handler, or one returning
        // false, rejects it as not found.
        if (!invoke_handler_ || !invoke_handler_(inv)) inv.resolver.reject(command_not_found(name));
    }

    // Each emit gets a new id and dumps its payload once. Pages receive it only after the loop has
    // started; native listeners with exactly this event name are called at once, on the calling
    // thread and outside the lock. The result is always ok.
    ShellStatus emit_impl(std::optional<std::string> target, std::string_view event, const json& payload) const {
        const auto id = ++next_event_id_;
        std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
        if (g_main_loop_started) {
            // The guarded call does nothing on a page without __APPSHELL_INTERNALS__.dispatch.
            std::string js =
                "window.__APPSHELL_INTERNALS__&&window.__APPSHELL_INTERNALS__.dispatch&&window.__APPSHELL_INTERNALS__."
                "dispatch(" +
                js_string(event) + "," + text + "," + std::to_string(id) + ");";
            auto self = const_cast<ShellApp*>(this);
            // The target windows are gathered on the main thread when the task runs, so windows
            // opened or closed in between are taken into account.
            main_thread::post([self, target, js = std::move(js)] {
                std::vector<std::shared_ptr<WindowImpl>> ws;
                {
                    std::lock_guard lock(self->windows_mutex_);
                    for (const auto& [label, w] : self->windows_)
                        if (!target || *target == label) ws.push_back(w);
                }
                for (const auto& w : ws)
                    webkit_web_view_evaluate_javascript(w->view, js.c_str(), static_cast<gssize>(js.size()), nullptr,
                                                        nullptr, nullptr, nullptr, nullptr);
            });
        }
        std::vector<EventHandler> hs;
        {
            std::lock_guard lock(listeners_mutex_);
            for (const auto& [_, l] : listeners_)
                if (l.first == event) hs.push_back(l.second);
        }
        Event e{std::string(event), text, id};
        for (const auto& h : hs) h(e);
        return tesmors::ok_status();
    }

    std::vector<std::shared_ptr<Plugin>> plugins_;
    SetupHook setup_;
    InvokeHandler invoke_handler_;
    GtkApplication* gtk_app_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    bool activated_ = false;
    bool automation_ = false;
    bool automation_view_given_ = false;
    int automation_windows_ = 0;
    std::atomic<int> exit_code_{0};  // set from workers, read on the main thread
    mutable std::mutex windows_mutex_;
    // Keyed by label; both this map and the WindowImpl pointers in it are read from other threads
    // through find, hence windows_mutex_.
    std::map<std::string, std::shared_ptr<WindowImpl>> windows_;
    // The last size seen for each label, used by on_configure to drop events that do not change
    // the size.
    std::map<std::string, std::pair<int, int>> last_sizes_;
    mutable std::mutex listeners_mutex_;
    // Listener id to event name and handler; mutable because listen and unlisten are const members
    // of AppHandle.
    mutable std::map<std::uint64_t, std::pair<std::string, EventHandler>> listeners_;
    mutable std::atomic<std::uint64_t> next_listener_{0};
    mutable std::atomic<std::uint64_t> next_event_id_{0};
};

// ---- main thread ----
namespace main_thread {
// False before the first activation, even on the main thread, because g_main_loop_started is
// checked first.
bool is_main() { return g_main_loop_started && std::this_thread::get_id() == g_main_thread_id; }
// The function is heap-held by an idle source that runs it once (G_SOURCE_REMOVE) and deletes it
// through the destroy notify.
void post(std::function<void()> fn) {
    auto* f = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        f, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}
}  // namespace main_thread

// ---- native handles ----
namespace native {
// Both lookups return nullptr when no shell is running or the label is unknown.
GtkWindow* window(std::string_view label) {
    if (!g_shell) return nullptr;
    auto w = g_shell->find(label);
    return w ? w->window : nullptr;
}
WebKitWebView* web_view(std::string_view label) {
    if (!g_shell) return nullptr;
    auto w = g_shell->find(label);
    return w ? w->view : nullptr;
}
GtkApplication* application() { return g_shell ? g_shell->gtk_app() : nullptr; }
}  // namespace native

// ---- Window ----
namespace {
template <class F>
auto on_window(const std::string& label, F&& f) {
    return main_thread::call([&]() -> decltype(f(std::declval<WindowImpl&>())) {
        auto w = g_shell ? g_shell->find(label) : nullptr;
        if (!w) return ShellError("window not found: " + label);
        return f(*w);
    });
}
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
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
        // A window that has not been realized has no GdkWindow and counts as not fullscreen.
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
// Needs a press that is still held: the release handler clears last_press, and then this returns
// an error.
ShellStatus Window::start_dragging() const {
    return on_window(label_, [](WindowImpl& w) -> ShellStatus {
        if (!w.last_press) return ShellError("no pointer is pressed on the window");
        auto* b = reinterpret_cast<GdkEventButton*>(w.last_press);
        gtk_window_begin_move_drag(w.window, static_cast<gint>(b->button), static_cast<gint>(b->x_root),
                                   static_cast<gint>(b->y_root), b->time);
        return tesmors::ok_status();
    });
}
ShellResult<std::string> Window::url() const {
    return on_window(label_, [](WindowImpl& w) -> ShellResult<std::string> {
        const char* u = webkit_web_view_get_uri(w.view);
        // A view with no URI yet gives an empty string.
        return std::string(u ? u : "");
    });
}
ShellResult<std::pair<int, int>> Window::inner_size() const {
    return on_window(label_, [](WindowImpl& w) -> ShellResult<std::pair<int, int>> {
        int width = 0, height = 0;
        gtk_window_get_size(w.window, &width, &height);
        return std::pair{width, height};
    });
}
ShellStatus Window::eval(const std::string& script) const {
    // The script is evaluated without a callback, so its result and any exception are not
    // returned.
    return on_window(label_, [&script](WindowImpl& w) -> ShellStatus {
        webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return tesmors::ok_status();
    });
}

// ---- AppHandle paths ----
std::filesystem::path AppHandle::app_data_dir() const { return paths::app_data_dir(context_->identifier); }
// Each directory is derived from the context identifier by the paths helpers.
std::filesystem::path AppHandle::app_config_dir() const { return paths::app_config_dir(context_->identifier); }
std::filesystem::path AppHandle::app_cache_dir() const { return paths::app_cache_dir(context_->identifier); }
std::filesystem::path AppHandle::app_log_dir() const { return paths::app_log_dir(context_->identifier); }

ShellResult<int> run(Builder builder, Context context) {
    // Created through make_shared because get_window, create_window and on_ipc rely on
    // shared_from_this; g_shell points at it only while the loop runs.
    auto app = std::make_shared<ShellApp>(std::move(builder), std::move(context));
    g_shell = app.get();
    auto r = app->run();
    g_shell = nullptr;
    return r;
}

}  // namespace appshell
