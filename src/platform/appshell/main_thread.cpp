// The hop to the GTK main loop.
#include "platform/appshell/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

#include "platform/appshell/shell_private.hpp"

namespace appshell {

namespace {
std::thread::id g_main_thread_id;
std::atomic<bool> g_main_loop_started{false};
}  // namespace

namespace detail {
void mark_main_loop(bool running) {
    if (running) g_main_thread_id = std::this_thread::get_id();
    g_main_loop_started = running;
}
bool main_loop_running() { return g_main_loop_started; }
}  // namespace detail

namespace main_thread {

bool is_main() { return g_main_loop_started && std::this_thread::get_id() == g_main_thread_id; }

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
}  // namespace appshell
