#pragma once
// Carries work to the GTK main loop and hands its result back.
#include <functional>
#include <future>
#include <memory>

namespace appshell::main_thread {

bool is_main();
// Queues fn on the main loop; returns at once.
void post(std::function<void()> fn);

// Runs fn on the main loop and waits for its result (directly when already there).
// Never returns once the loop has ended (what is posted then never runs): code that may run
// after it (the ended hook, another thread's log line, a command still at work) must not call
// it, nor wait on one that does. Nor may main-thread code take a lock that a caller holds
// while it waits here (the mini window's creation holds the recording timer's lock).
template <class F>
auto call(F&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (is_main()) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    post([task] { (*task)(); });
    return fut.get();
}

}  // namespace appshell::main_thread
