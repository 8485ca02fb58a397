// The command pool and the hop back to the main loop: every task runs once, a task that blocks
// never holds back the ones queued behind it, and answers reach the main loop in order.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "platform/appshell/main_thread.hpp"
#include "platform/appshell/runtime.hpp"

namespace {

using namespace std::chrono_literals;
namespace runtime = appshell::runtime;

// Waits until `done` holds or the limit passes; true when it held.
template <class F>
bool wait_until(std::mutex& m, std::condition_variable& cv, F done, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, done);
}

}  // namespace

TEST(CommandPool, EveryTaskRunsOnceInBurstsAndOneByOne) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> runs(5000);
    int finished = 0;
    const auto task = [&](int i) {
        return [&, i] {
            std::lock_guard lock(m);
            ++runs[i];
            ++finished;
            cv.notify_all();
        };
    };
    for (int i = 0; i < 4000; ++i) runtime::spawn(task(i));  // a burst, as 1,000 calls at once
    for (int i = 4000; i < 5000; ++i) {                      // and one at a time, with pauses
        runtime::spawn(task(i));
        if (i % 100 == 0) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(wait_until(m, cv, [&] { return finished == 5000; }));
    for (int i = 0; i < 5000; ++i) EXPECT_EQ(runs[i], 1) << i;
}

TEST(CommandPool, BlockedTasksDoNotHoldBackTheOnesBehindThem) {
    // Eight tasks that each wait for the last one: it runs only if each blocked task's worker
    // handed the queue on before it blocked.
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    int waiting = 0, done = 0;
    for (int i = 0; i < 8; ++i)
        runtime::spawn([&] {
            std::unique_lock lock(m);
            ++waiting;
            cv.notify_all();
            cv.wait(lock, [&] { return released; });
            ++done;
            cv.notify_all();
        });
    ASSERT_TRUE(wait_until(m, cv, [&] { return waiting == 8; }));
    runtime::spawn([&] {
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    });
    EXPECT_TRUE(wait_until(m, cv, [&] { return done == 8; }));
}

// Counts the log records that report a failed task.
class FailedTasks : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::atomic<int> count{0};

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (std::string_view(msg.payload.data(), msg.payload.size()).find("a command's task failed: boom") !=
            std::string_view::npos)
            ++count;
    }
    void flush_() override {}
};

TEST(CommandPool, ATaskThatThrowsLeavesItsWorkerRunningAndSaysSo) {
    std::mutex m;
    std::condition_variable cv;
    int ran = 0;
    auto failed = std::make_shared<FailedTasks>();
    auto& sinks = spdlog::default_logger_raw()->sinks();
    sinks.push_back(failed);
    for (int i = 0; i < 64; ++i) runtime::spawn([] { throw std::runtime_error("boom"); });
    for (int i = 0; i < 64; ++i)
        runtime::spawn([&] {
            std::lock_guard lock(m);
            ++ran;
            cv.notify_all();
        });
    EXPECT_TRUE(wait_until(m, cv, [&] { return ran == 64; }));
    // Each failure is reported (and no worker is still logging when the test ends).
    for (int i = 0; i < 1000 && failed->count < 64; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(failed->count, 64);
    sinks.pop_back();
}

TEST(MainThread, PostsFromManyThreadsAllRunOnTheLoopInEachThreadsOrder) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    constexpr int kThreads = 8, kEach = 2000;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> total{0};
    const auto loop_thread = std::this_thread::get_id();
    bool off_loop = false;
    {
        std::vector<std::jthread> posters;
        for (int t = 0; t < kThreads; ++t)
            posters.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i)
                    appshell::main_thread::post([&, t, i] {
                        off_loop |= std::this_thread::get_id() != loop_thread;
                        seen[t].push_back(i);
                        if (++total == kThreads * kEach) g_main_loop_quit(loop);
                    });
            });
        // Never hang: give up after a while (the counts below then fail).
        GSource* guard = g_timeout_source_new_seconds(20);
        g_source_set_callback(
            guard,
            +[](gpointer l) -> gboolean { return g_main_loop_quit(static_cast<GMainLoop*>(l)), G_SOURCE_REMOVE; }, loop,
            nullptr);
        g_source_attach(guard, nullptr);
        g_main_loop_run(loop);
        g_source_destroy(guard);
        g_source_unref(guard);
    }
    g_main_loop_unref(loop);
    EXPECT_FALSE(off_loop);
    ASSERT_EQ(total.load(), kThreads * kEach);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), std::size_t(kEach));
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}
