// The hop to the GTK main loop.
#include "platform/appshell/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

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
    // One idle source runs everything queued by then, so a burst of answers from the workers
    // wakes the main loop once instead of once per answer; order is kept.
    static std::mutex mutex;
    static std::vector<std::function<void()>> queued;
    static bool scheduled = false;
    {
        std::lock_guard lock(mutex);
        queued.push_back(std::move(fn));
        if (scheduled) return;
        scheduled = true;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer) -> gboolean {
            std::vector<std::function<void()>> run;
            {
                std::lock_guard lock(mutex);
                run.swap(queued);
                scheduled = false;
            }
            for (auto& f : run) f();
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

}  // namespace main_thread
}  // namespace appshell
