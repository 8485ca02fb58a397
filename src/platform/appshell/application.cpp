// The application: one instance per session bus, start-up, activation and openings by the
// system, quit and restart.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "common/print.hpp"
#include "platform/appshell/main_thread.hpp"
#include "platform/appshell/paths.hpp"
#include "platform/appshell/shell_private.hpp"

namespace appshell {

namespace detail {

namespace {

ShellApp* g_shell = nullptr;

// "scheme:…" with a valid scheme name, as opposed to an option or a file name.
bool looks_like_url(const std::string& a) {
    const auto colon = a.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(a[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(a[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// Only URL arguments go to GApplication; the other arguments are ours.
int run_gapplication(GtkApplication* app) {
    std::vector<std::string> args = {"tesmors"};
    const auto cmdline = read_cmdline();
    for (std::size_t i = 1; i < cmdline.size(); ++i)
        if (looks_like_url(cmdline[i])) args.push_back(cmdline[i]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return g_application_run(G_APPLICATION(app), static_cast<int>(args.size()), argv.data());
}

}  // namespace

ShellApp* current() { return g_shell; }

int take_instance_lock(const std::string& path, std::chrono::milliseconds limit) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= until) {
            tesmors::print_err("The instance that ended before this start is still running; starting all the same");
            return fd;
        }
        usleep(20 * 1000);
    }
    return fd;
}

int wait_for_ended_instance(GApplication* app, const std::string& id) {
    // An instance that ends gives up its name before it completes its recordings; the lock it
    // holds for its life says when it is gone. One lock per bus, as one name per bus.
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    const char* guid = bus ? g_dbus_connection_get_guid(bus) : nullptr;
    if (!guid) return -1;
    // Longer than any ending takes (a recording's end waits at most 5 s for a start).
    return take_instance_lock(std::string(g_get_user_runtime_dir()) + "/" + id + "-" + guid + ".lock",
                              std::chrono::seconds(15));
}

std::vector<std::string> read_cmdline() {
    std::ifstream f("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string a;
    while (std::getline(f, a, '\0')) args.push_back(a);
    return args;
}

bool is_app_uri(std::string_view uri) {
    return uri == kOrigin || uri.rfind(std::string(kOrigin) + "/", 0) == 0 || uri.rfind("about:", 0) == 0;
}

ShellApp::ShellApp(Builder b, Context c, Instance instance)
    : plugins_(std::move(b.plugins_)),
      setup_(std::move(b.setup_)),
      invoke_handler_(std::move(b.invoke_handler_)),
      window_closed_(std::move(b.window_closed_)),
      close_requested_(std::move(b.close_requested_)),
      page_gone_(std::move(b.page_gone_)),
      ended_(std::move(b.ended_)),
      instance_(std::move(instance)) {
    states_ = std::move(b.states_);
    context_ = std::make_shared<const Context>(std::move(c));
    for (const auto& a : read_cmdline())
        if (a == "--automation") automation_.enabled = true;
    std::optional<std::string> forced;
    if (const char* v = std::getenv(gl::kForceVariable)) forced = v;
    compositing_probe_ = std::async(std::launch::async, [forced] {
        auto devices = gl::device_extensions();
        return gl::decide(forced, devices);
    });
}

ShellResult<int> ShellApp::run() {
    g_signal_connect(gtk_app(), "activate",
                     G_CALLBACK(+[](GtkApplication*, gpointer self) { static_cast<ShellApp*>(self)->on_activate(); }),
                     this);
    g_signal_connect(gtk_app(), "open", G_CALLBACK(+[](GtkApplication*, GFile** files, gint n, gchar*, gpointer self) {
                         std::vector<std::string> uris;
                         for (gint i = 0; i < n; ++i) {
                             char* u = g_file_get_uri(files[i]);
                             if (u) uris.emplace_back(u);
                             g_free(u);
                         }
                         static_cast<ShellApp*>(self)->on_open(uris);
                     }),
                     this);
    watch_system_endings();
    int status = run_gapplication(gtk_app());
    // The loop may also end without exit (the session's end quits the application itself).
    release_bus_name();
    mark_main_loop(false);
    run_ended_hook();
    std::string exe;
    {
        std::lock_guard lock(restart_mutex_);
        exe = restart_exe_;
    }
    if (!exe.empty()) exec_again(exe);
    if (status != 0 && exit_code_ == 0)
        return ShellError("the event loop failed with status " + std::to_string(status));
    return exit_code_.load();
}

std::shared_ptr<Plugin> ShellApp::plugin(std::string_view name) const {
    for (const auto& p : plugins_)
        if (p->name() == name) return p;
    return nullptr;
}

void ShellApp::exit(int code) const {
    auto self = const_cast<ShellApp*>(this);
    self->exit_code_ = code;
    self->exiting_ = true;
    main_thread::post([self] {
        self->release_bus_name();
        // A hidden window would otherwise outlive the loop with its page still running.
        std::vector<GtkWindow*> open;
        {
            std::lock_guard lock(self->windows_mutex_);
            for (const auto& [_, w] : self->windows_) open.push_back(w->window);
        }
        for (auto* w : open) gtk_widget_destroy(GTK_WIDGET(w));
        g_application_quit(G_APPLICATION(self->gtk_app()));
    });
}

ShellStatus ShellApp::restart() const {
    // The installed file by its name: after an update /proc/self/exe is the replaced one.
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (const std::string gone = " (deleted)"; exe.size() > gone.size() && exe.ends_with(gone))
        exe.resize(exe.size() - gone.size());
    if (ec || exe.empty() || access(exe.c_str(), X_OK) != 0) exe = "/proc/self/exe";
    if (access(exe.c_str(), X_OK) != 0) return ShellError("Failed to restart the application");
    {
        std::lock_guard lock(restart_mutex_);
        restart_exe_ = exe;
    }
    // The recordings end with the loop, as at any other end; the new image starts after that.
    exit(0);
    return tesmors::ok_status();
}

void ShellApp::release_bus_name() {
    if (name_released_) return;
    name_released_ = true;
    GApplication* app = G_APPLICATION(gtk_app());
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    const char* id = g_application_get_application_id(app);
    if (!bus || !id || g_application_get_is_remote(app)) return;
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", id),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (r) g_variant_unref(r);
    if (error) {
        tesmors::print_err(std::string("Failed to give up the name on the session bus: ") + error->message);
        g_error_free(error);
    }
}

void ShellApp::exec_again(const std::string& exe) {
    auto args = read_cmdline();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    execv(exe.c_str(), argv.data());
    tesmors::print_err(std::string("restart failed: ") + std::strerror(errno));
}

void ShellApp::on_open(const std::vector<std::string>& uris) {
    // A first start with a URL is opened, not activated.
    if (!activated_) on_activate();
    for (const auto& p : plugins_) p->open_urls(uris);
}

void ShellApp::on_activate() {
    if (activated_) {
        if (auto w = find("main")) gtk_window_present(w->window);
        return;
    }
    activated_ = true;
    mark_main_loop(true);
    setup_web_context();
    for (const auto& p : plugins_) p->setup(*this);
    for (const auto& w : context_->windows) {
        if (!w.create) continue;
        if (auto r = create_window_now(w); !r)
            tesmors::print_err("Failed to create window " + w.label + ": " + r.error().text);
    }
    if (setup_) setup_(*this);
}

}  // namespace detail

Instance Instance::claim(const std::string& app_id) {
    Instance instance;
    instance.impl_ = std::make_shared<Impl>();
    auto& impl = *instance.impl_;
    const std::string id = app_id.empty() ? "app.appshell" : app_id;
    impl.app = gobj::adopt(
        gtk_application_new(g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr, G_APPLICATION_HANDLES_OPEN));
    // Known to the session manager from start-up on, so a log-out can be held while a meeting
    // records (endings.cpp).
    g_object_set(impl.app.get(), "register-session", TRUE, nullptr);
    // Without a bus the application stays a local one. A failed registration is tried and
    // reported again by the run.
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(impl.app.get()), nullptr, &error)) g_clear_error(&error);
    if (g_application_get_is_remote(G_APPLICATION(impl.app.get()))) {
        impl.primary = false;
        // Hands the URLs (or an activation) over and waits until they have left.
        impl.forward_status = detail::run_gapplication(impl.app.get());
        return instance;
    }
    impl.lock_fd = detail::wait_for_ended_instance(G_APPLICATION(impl.app.get()), id);
    return instance;
}

Instance::Impl::~Impl() {
    if (lock_fd >= 0) close(lock_fd);
}

bool Instance::primary() const { return impl_ && impl_->primary; }
int Instance::forward_status() const { return impl_ ? impl_->forward_status : 0; }

std::filesystem::path AppHandle::app_data_dir() const { return paths::app_data_dir(context_->identifier); }
std::filesystem::path AppHandle::app_config_dir() const { return paths::app_config_dir(context_->identifier); }
std::filesystem::path AppHandle::app_cache_dir() const { return paths::app_cache_dir(context_->identifier); }
std::filesystem::path AppHandle::app_log_dir() const { return paths::app_log_dir(context_->identifier); }

ShellResult<int> run(Builder builder, Context context) {
    auto instance = Instance::claim(context.identifier);
    if (!instance.primary()) return instance.forward_status();
    return run(std::move(builder), std::move(context), std::move(instance));
}

ShellResult<int> run(Builder builder, Context context, Instance instance) {
    auto app = std::make_shared<detail::ShellApp>(std::move(builder), std::move(context), std::move(instance));
    detail::g_shell = app.get();
    auto r = app->run();
    detail::g_shell = nullptr;
    return r;
}

}  // namespace appshell
