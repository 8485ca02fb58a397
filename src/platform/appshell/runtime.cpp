#include "platform/appshell/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/appshell/log.hpp"

namespace appshell::runtime {

namespace {

// Waking a sleeping thread costs far more than a short command (a futex call on each side and,
// in a virtual machine, waking an idle CPU), so a worker that has just finished looks for more
// work for a moment before it sleeps, and a task that finds such a worker wakes nobody. A
// worker that takes a task while more are queued wakes the next one first, so a task that
// blocks never holds back the ones behind it.
class Pool {
public:
    explicit Pool(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i)
            threads_.emplace_back([this] {
                // Named, so profilers and process lists tell them from the main loop.
                pthread_setname_np(pthread_self(), "command-worker");
                work();
            });
    }

    void post(std::function<void()> task) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        gap_.store(now - last_post_.exchange(now, std::memory_order_relaxed), std::memory_order_relaxed);
        bool wake;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
            queued_.store(queue_.size(), std::memory_order_release);
            wake = sleeping_ > 0 && spinning_.load(std::memory_order_acquire) == 0;
        }
        if (wake) ready_.notify_one();
    }

private:
    // How long a worker watches: a little after any task; while calls come one after another
    // (each waiting for the last one's answer), about the gap between them, so the next one
    // finds the worker awake.
    static constexpr auto kSpinFor = std::chrono::microseconds(100);
    static constexpr auto kSpinForAStream = std::chrono::milliseconds(2);
    std::chrono::nanoseconds spin_for() const {
        const std::chrono::nanoseconds gap(gap_.load(std::memory_order_relaxed));
        if (gap >= kSpinForAStream) return kSpinFor;
        return std::max<std::chrono::nanoseconds>(kSpinFor, gap * 3 / 2);
    }

    // Called with the lock held and the queue not empty.
    std::function<void()> pop_locked() {
        auto task = std::move(queue_.front());
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_release);
        if (!queue_.empty() && sleeping_ > 0 && spinning_.load(std::memory_order_acquire) == 0) ready_.notify_one();
        return task;
    }

    std::function<void()> take() {
        {
            std::unique_lock lock(mutex_);
            if (!queue_.empty()) return pop_locked();
        }
        // One worker at a time keeps watch.
        int none = 0;
        if (spinning_.compare_exchange_strong(none, 1, std::memory_order_acq_rel)) {
            const auto until = std::chrono::steady_clock::now() + spin_for();
            do {
                if (queued_.load(std::memory_order_acquire) > 0) {
                    std::unique_lock lock(mutex_);
                    if (!queue_.empty()) {
                        spinning_.store(0, std::memory_order_release);
                        return pop_locked();
                    }
                }
                std::this_thread::yield();
            } while (std::chrono::steady_clock::now() < until);
            spinning_.store(0, std::memory_order_release);
        }
        std::unique_lock lock(mutex_);
        ++sleeping_;
        ready_.wait(lock, [this] { return !queue_.empty(); });
        --sleeping_;
        return pop_locked();
    }

    [[noreturn]] void work() {
        for (;;) {
            auto task = take();
            // A task that throws loses its own work only (an unanswered call is rejected when
            // its resolver goes), never the worker.
            try {
                task();
            } catch (const std::exception& e) {
                log::error("appshell::runtime", std::string("a command's task failed: ") + e.what());
            } catch (...) {
                log::error("appshell::runtime", "a command's task failed");
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::atomic<std::size_t> queued_{0};
    std::atomic<int> spinning_{0};
    std::atomic<std::int64_t> last_post_{0}, gap_{INT64_MAX};  // steady-clock nanoseconds
    int sleeping_ = 0;                                         // guarded by mutex_
    std::vector<std::jthread> threads_;
};

Pool& pool() {
    // Commands block their worker while they wait for a lock, a window operation or a child
    // process, so the pool is wider than the core count. It lives as long as the process.
    static Pool* p = new Pool(std::max(8u, std::thread::hardware_concurrency() * 2));
    return *p;
}

}  // namespace

void spawn(std::function<void()> task) { pool().post(std::move(task)); }

}  // namespace appshell::runtime
