#pragma once
// The window shell: application builder, plug-ins, managed state, command calls, events and
// windows over GTK 3 and WebKitGTK.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "platform/appshell/context.hpp"

namespace appshell {

class AppHandle;
struct Invoke;

// Ordered, so objects keep the key order they were built with.
using json = nlohmann::ordered_json;
// Errors of the shell are plain texts (CommandError keeps them apart from string results).
using ShellError = tesmors::CommandError;
using ShellStatus = tesmors::Status<ShellError>;
template <class T>
using ShellResult = tesmors::Result<T, ShellError>;

// An open regular file whose first `size()` bytes answer a call as a binary body. A carrier
// that can send from the descriptor does; the others read the bytes into memory. `done` learns
// once whether the page was given them all (a body dropped unsent counts as not).
class FileBody {
public:
    FileBody(int fd, std::uint64_t size, std::function<void(bool complete)> done);
    ~FileBody();  // closes the descriptor
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    // For a carrier that takes them from memory: the bytes, nullopt when the file no longer
    // holds them (it shrank or failed); `done` learns which.
    std::optional<std::string> take_all();
    // The first call counts.
    void finish(bool complete);

private:
    int fd_;
    std::uint64_t size_;
    std::mutex mutex_;
    std::function<void(bool)> done_;
};

// The caller's answer channel. Answers at most once; later answers are ignored. Safe to use
// from any thread.
class Resolver {
public:
    // What an answer is: JSON text, raw bytes for the page to take as a Uint8Array, or a file
    // whose bytes the page takes the same way (`file`, the text then empty).
    enum class Body { json, bytes, file };
    using Sink = std::function<void(bool ok, std::string text, Body body, std::shared_ptr<FileBody> file)>;
    Resolver() = default;
    explicit Resolver(Sink sink);
    Resolver(Resolver&&) noexcept = default;
    Resolver& operator=(Resolver&&) noexcept = default;
    ~Resolver();

    void resolve(const json& value);
    // `json_text` must already be valid JSON.
    void resolve_raw(std::string json_text);
    // Resolves with bytes, carried as a binary body (never as JSON).
    void resolve_bytes(std::string bytes);
    // Resolves with a file's bytes, carried as resolve_bytes carries them.
    void resolve_file(std::shared_ptr<FileBody> file);
    void reject(const json& value);
    void reject(const std::string& text) { reject(json(text)); }
    void reject(const char* text) { reject(json(std::string(text))); }
    [[nodiscard]] bool answered() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

struct InvokeMessage {
    std::string command;
    json payload = json::object();
    std::string window_label;
    bool local = false;  // served by the app's own scheme
};

struct Invoke {
    InvokeMessage message;
    Resolver resolver;
    std::shared_ptr<AppHandle> app;
};

// Host-side view of an event.
struct Event {
    std::string name;
    std::string payload;  // JSON text
    std::uint64_t id = 0;
};
using EventHandler = std::function<void(const Event&)>;

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // Extra page script injected after the context's global scripts.
    virtual std::optional<std::string> page_script() const { return std::nullopt; }
    // Called on the main thread once the shell has started, before the setup hook.
    virtual void setup(const AppHandle&) {}
    // Handles `plugin:<name>|<command>`; runs on a worker thread. Returns false when the
    // plug-in has no such command (the shell then rejects the call).
    virtual bool handle(std::string_view /*command*/, Invoke& /*invoke*/) { return false; }
    // Called on the main thread with the URIs of one opening of the app by the system.
    virtual void open_urls(const std::vector<std::string>& /*uris*/) {}
};

// A window, looked up by label. Operations may be called from any thread; they are carried to
// the main loop and their result handed back.
class Window {
public:
    Window(std::shared_ptr<AppHandle> app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}
    const std::string& label() const { return label_; }

    ShellStatus show() const;
    ShellStatus hide() const;
    ShellStatus set_focus() const;
    ShellStatus close() const;
    ShellStatus minimize() const;
    ShellStatus toggle_maximize() const;
    ShellStatus set_fullscreen(bool on) const;
    ShellResult<bool> is_fullscreen() const;
    ShellResult<bool> is_maximized() const;
    ShellResult<bool> is_visible() const;
    ShellStatus set_title(const std::string& title) const;
    ShellStatus start_dragging() const;
    ShellResult<std::string> url() const;
    ShellResult<std::pair<int, int>> inner_size() const;
    // Runs script in the window's page (top frame), fire and forget.
    ShellStatus eval(const std::string& script) const;

private:
    std::shared_ptr<AppHandle> app_;
    std::string label_;
};

class Builder;

class AppHandle : public std::enable_shared_from_this<AppHandle> {
public:
    virtual ~AppHandle() = default;

    template <class T>
    std::shared_ptr<T> state() const {
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

    const Context& context() const { return *context_; }

    // Sends an event to every web view and every host listener.
    virtual ShellStatus emit(std::string_view event, const json& payload) const = 0;
    // Sends an event to one window's page (and to host listeners).
    virtual ShellStatus emit_to(std::string_view label, std::string_view event, const json& payload) const = 0;
    virtual std::uint64_t listen(std::string event, EventHandler handler) const = 0;
    virtual void unlisten(std::uint64_t id) const = 0;

    virtual std::optional<Window> get_window(std::string_view label) const = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    // Creates a window with a web view; blocks until the main loop has made it.
    virtual ShellResult<Window> create_window(const WindowConfig& config) const = 0;

    virtual std::shared_ptr<Plugin> plugin(std::string_view name) const = 0;
    // Ends every window and the event loop; run() then returns with this status.
    virtual void exit(int code) const = 0;
    // Ends as exit(0) does (the ended hook included), then runs the installed executable again
    // with the same arguments in this process. Fails at once, ending nothing, when there is no
    // executable to run.
    virtual ShellStatus restart() const = 0;
    // Asks the desktop session to hold a log-out, for `reason` (shown to the user), until it is
    // called again with nullopt. Any thread; a session that cannot hold one is told nothing.
    virtual void set_logout_hold(std::optional<std::string> reason) const = 0;

    // Per-user folders of the app identifier.
    std::filesystem::path app_data_dir() const;
    std::filesystem::path app_config_dir() const;
    std::filesystem::path app_cache_dir() const;
    std::filesystem::path app_log_dir() const;

protected:
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    std::shared_ptr<const Context> context_;
};

using SetupHook = std::function<void(const AppHandle&)>;
using InvokeHandler = std::function<bool(Invoke&)>;
// Called on the main thread with the label of a window that is gone (closed by its user or its
// page; not when the shell ends them all on exit).
using WindowClosedHook = std::function<void(const AppHandle&, const std::string& label)>;
// Called on the main thread when the desktop asks a window to close (its close button, Alt+F4, a
// taskbar's Close). True when the app has dealt with it and the window stays. Otherwise the
// window's page is asked first ("appshell://close-requested"): a page that listens closes the
// window itself, through `close`, within kPageCloseLimit; any other window closes at once.
using CloseRequestedHook = std::function<bool(const AppHandle&, const std::string& label)>;
// Called on the main thread with the label of a window whose page process ended under the app
// (the system's memory killer, a crash of the engine); the shell is already loading it again.
using PageGoneHook = std::function<void(const AppHandle&, const std::string& label)>;
// Called once on the main thread when the event loop has ended, however it ended (the last
// window, exit, restart, a signal, the session's end), before the process ends or restarts.
// The app's name on the session bus is already given up by then. The loop no longer runs: a
// call to the main thread made from here, or waited on, never returns.
using EndedHook = std::function<void()>;

class Builder {
public:
    Builder& plugin(std::shared_ptr<Plugin> p) {
        plugins_.push_back(std::move(p));
        return *this;
    }
    template <class T>
    Builder& manage(std::shared_ptr<T> state) {
        states_[std::type_index(typeid(T))] = std::move(state);
        return *this;
    }
    Builder& setup(SetupHook hook) {
        setup_ = std::move(hook);
        return *this;
    }
    Builder& invoke_handler(InvokeHandler handler) {
        invoke_handler_ = std::move(handler);
        return *this;
    }
    Builder& on_window_closed(WindowClosedHook hook) {
        window_closed_ = std::move(hook);
        return *this;
    }
    Builder& on_close_requested(CloseRequestedHook hook) {
        close_requested_ = std::move(hook);
        return *this;
    }
    Builder& on_page_gone(PageGoneHook hook) {
        page_gone_ = std::move(hook);
        return *this;
    }
    Builder& on_ended(EndedHook hook) {
        ended_ = std::move(hook);
        return *this;
    }

    std::vector<std::shared_ptr<Plugin>> plugins_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    SetupHook setup_;
    InvokeHandler invoke_handler_;
    WindowClosedHook window_closed_;
    CloseRequestedHook close_requested_;
    PageGoneHook page_gone_;
    EndedHook ended_;
};

// One instance per session bus. Claiming registers the app id on the bus; when another process
// already holds it, this start's URL arguments (or a plain activation) are handed to that
// process, and this one should end without building anything more. An instance that ends gives
// the id up first; a start in that time claims it and waits until that process has ended.
class Instance {
public:
    static Instance claim(const std::string& app_id);

    // False when the start was handed to the running instance.
    bool primary() const;
    // The exit status of a start that was handed over.
    int forward_status() const;

    struct Impl;
    const std::shared_ptr<Impl>& impl() const { return impl_; }

private:
    std::shared_ptr<Impl> impl_;
};

// Runs the event loop on the calling thread until the application quits. The first form
// claims the instance itself and returns the hand-over status when it is not the primary.
ShellResult<int> run(Builder builder, Context context);
ShellResult<int> run(Builder builder, Context context, Instance instance);

// Error texts of the shell itself.
std::string command_not_found(std::string_view name);
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view why);
std::string state_not_managed(std::string_view command, std::string_view key);

}  // namespace appshell
