#pragma once
// What the parts of the window shell share: the running application, its windows, the event
// bus and the helpers between them. Included by the shell's own sources only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/appshell/app.hpp"
#include "platform/appshell/gl.hpp"
#include "platform/appshell/gobject.hpp"

namespace appshell {

// The application object that holds the app id on the session bus.
struct Instance::Impl {
    gobj::Ref<GtkApplication> app;
    bool primary = true;
    int forward_status = 0;
    // The primary's hold on the instance lock for its whole life, -1 when none; closed on exec.
    int lock_fd = -1;
    ~Impl();
};

namespace detail {

// Pages are served from this scheme and host, so their storage keys stay put.
inline constexpr const char* kScheme = "appshell";
inline constexpr const char* kOrigin = "appshell://localhost";
// Commands travel as script messages from a script world of the bridge's own, which is only in
// the app's top-level pages. The ipc scheme carries binary answers, and calls from a page that
// lacks that world; each of its requests carries the Origin of the calling document.
inline constexpr const char* kIpcScheme = "ipc";
inline constexpr const char* kBridgeWorld = "appshell-bridge";
inline constexpr const char* kBridgeHandler = "ipc";

using EventCopy = gobj::Owned<GdkEvent, gdk_event_free>;
using UserScript = gobj::Owned<WebKitUserScript, webkit_user_script_unref>;
using ApplicationInfo = gobj::Owned<WebKitApplicationInfo, webkit_application_info_unref>;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct WindowImpl {
    std::string label;
    GtkWindow* window = nullptr;    // a toplevel: GTK owns it until it is destroyed
    WebKitWebView* view = nullptr;  // owned by its window
    WindowConfig config;
    EventCopy last_press;     // the button press still held, for a window drag
    bool closing = false;     // set once the window is being closed: final (close_request.cpp)
    bool page_asked = false;  // the desktop's close was handed to the page
    bool gone = false;        // destroyed; a holder of this record must not touch `window`
};

// How long a page that takes a close request may take before its window is closed anyway.
inline constexpr unsigned kPageCloseLimitMs = 10000;
inline constexpr const char* kCloseRequestedEvent = "appshell://close-requested";

// close_request.cpp: the window a page was asked to close, for its answer and its limit, which
// may come after the window has gone.
using WindowLookup = std::function<std::shared_ptr<WindowImpl>(std::string_view label)>;
struct CloseAsk {
    WindowLookup lookup;
    std::weak_ptr<WindowImpl> window;  // never compared by address: a new window may reuse it
};
CloseAsk close_ask_for(const std::shared_ptr<WindowImpl>& w, WindowLookup lookup);
// Closes the window asked, marking it `closing`, unless it is gone, another window has taken
// its label, or its close is under way. True when it closed it. Main thread.
bool close_if_still_asked(const CloseAsk& ask, void (*close)(GtkWindow*) = gtk_window_close);

// Host listeners of events, and the ids of sent events.
class EventBus {
public:
    std::uint64_t listen(std::string event, EventHandler handler);
    void unlisten(std::uint64_t id);
    std::uint64_t next_event_id() { return ++next_event_id_; }
    // Calls every listener of `event.name`, outside the lock.
    void deliver(const Event& event) const;

private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::pair<std::string, EventHandler>> listeners_;
    std::uint64_t next_listener_ = 0;
    std::atomic<std::uint64_t> next_event_id_{0};
};

// Bytes of answers given by message, until their page fetches them from the ipc scheme.
class HeldAnswers {
public:
    // Returns the token to fetch them by.
    std::string hold(std::string bytes, WebKitWebView* view);
    // Only the view the bytes were meant for gets them, once.
    std::optional<std::string> take(const std::string& token, WebKitWebView* view);

private:
    struct Held {
        std::string bytes;
        WebKitWebView* view = nullptr;
        std::chrono::steady_clock::time_point until;
    };
    std::mutex mutex_;
    std::map<std::string, Held> held_;
};

// Automation (WebDriver) sessions: on only when the app was started with "--automation".
struct AutomationState {
    bool enabled = false;
    bool main_view_given = false;
    int windows = 0;
};

class ShellApp final : public AppHandle {
public:
    ShellApp(Builder b, Context c, Instance instance);

    // application.cpp
    ShellResult<int> run();
    std::shared_ptr<Plugin> plugin(std::string_view name) const override;
    void exit(int code) const override;
    ShellStatus restart() const override;
    GtkApplication* gtk_app() const { return instance_.impl()->app.get(); }
    // Gives up the app id on the session bus, so a start from now on is a start of its own (it
    // waits for this process to end: Instance::claim). Main thread; once.
    void release_bus_name();
    // Replaces the process image; returns only when that failed.
    void exec_again(const std::string& exe);

    // endings.cpp: the endings that come from the system.
    void watch_system_endings();
    // Where no loop can run any more (the display is gone): the ended hook, and nothing else.
    void end_without_loop();
    // The ended hook, once whatever calls it.
    void run_ended_hook();
    void set_logout_hold(std::optional<std::string> reason) const override;

    // events.cpp
    ShellStatus emit(std::string_view event, const json& payload) const override;
    ShellStatus emit_to(std::string_view label, std::string_view event, const json& payload) const override;
    std::uint64_t listen(std::string event, EventHandler handler) const override;
    void unlisten(std::uint64_t id) const override;

    // window.cpp
    std::optional<Window> get_window(std::string_view label) const override;
    std::vector<std::string> window_labels() const override;
    ShellResult<Window> create_window(const WindowConfig& config) const override;
    // Main thread only.
    ShellStatus create_window_now(const WindowConfig& config);
    std::shared_ptr<WindowImpl> find(std::string_view label) const;
    std::shared_ptr<WindowImpl> find_by_view(WebKitWebView* view) const;

    // web_view.cpp
    void setup_web_context();
    WebKitWebView* new_web_view(WindowImpl& window);
    void on_page_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason);

    // app_scheme.cpp
    void on_scheme_request(WebKitURISchemeRequest* request) const;

    // bridge.cpp
    void on_ipc(WebKitURISchemeRequest* request, const std::string& encoded_name);
    // A call from the bridge's script world; main thread.
    void on_message(WebKitWebView* view, JSCValue* value, WebKitScriptMessageReply* reply);
    void dispatch(Invoke invoke) const;

    // automation.cpp
    void enable_automation();
    const AutomationState& automation() const { return automation_; }

private:
    void on_open(const std::vector<std::string>& uris);
    void on_activate();
    void forget(GtkWindow* window);
    // delete-event: true keeps the window.
    bool on_delete(GtkWindow* window);
    // close_request.cpp
    void ask_page_to_close(const std::shared_ptr<WindowImpl>& w);
    // A signal (or the like) ends the app as the desktop's close of the main window does.
    void end_as_main_window_closes(std::string_view why);
    std::shared_ptr<WindowImpl> find_by_window(GtkWindow* window) const;
    void on_configure(GtkWindow* window);
    ShellStatus emit_impl(std::optional<std::string> target, std::string_view event, const json& payload) const;
    void on_automation_started(WebKitAutomationSession* session);
    WebKitWebView* on_automation_create_view();

    std::vector<std::shared_ptr<Plugin>> plugins_;
    SetupHook setup_;
    InvokeHandler invoke_handler_;
    WindowClosedHook window_closed_;
    CloseRequestedHook close_requested_;
    PageGoneHook page_gone_;
    EndedHook ended_;
    std::atomic<bool> ended_ran_{false};
    std::atomic<bool> exiting_{false};
    // The executable a requested restart runs once the loop has ended; empty when none.
    mutable std::mutex restart_mutex_;
    mutable std::string restart_exe_;
    bool name_released_ = false;
    // The log-out hold while a meeting records (main thread): its cookie, 0 when none is held.
    unsigned logout_cookie_ = 0;
    Instance instance_;
    gobj::Ref<WebKitWebContext> web_context_;
    // Looked up on a thread of its own from the start, read once before the first view.
    std::future<gl::Compositing> compositing_probe_;
    gl::Compositing compositing_ = gl::Compositing::accelerated;
    bool activated_ = false;
    AutomationState automation_;
    std::atomic<int> exit_code_{0};  // set from workers, read on the main thread
    mutable std::mutex windows_mutex_;
    std::map<std::string, std::shared_ptr<WindowImpl>> windows_;
    std::map<std::string, std::pair<int, int>> last_sizes_;
    mutable EventBus events_;
    HeldAnswers held_answers_;
};

// The running shell, or nullptr outside run().
ShellApp* current();

// The process's arguments as started.
std::vector<std::string> read_cmdline();
// The primary's instance lock, taken once an earlier instance on the same bus has ended (or a
// while has passed); the descriptor that holds it, -1 when there is none.
int wait_for_ended_instance(GApplication* app, const std::string& id);
// The lock at `path`, once no other process holds it, or once `limit` has passed; its descriptor
// (-1 when the file cannot be opened).
int take_instance_lock(const std::string& path, std::chrono::milliseconds limit);
// The app's own origin (or a blank page), as opposed to anything outside.
bool is_app_uri(std::string_view uri);
// The address a window's page starts at: its configured path under the app's origin.
std::string first_page_uri(const WindowConfig& config);

// Answers a scheme request with a whole body.
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& mime, std::string body,
                    const Headers& extra_headers = {});

// main_thread.cpp: run() marks the loop as it starts and ends.
void mark_main_loop(bool running);
bool main_loop_running();

}  // namespace detail
}  // namespace appshell
