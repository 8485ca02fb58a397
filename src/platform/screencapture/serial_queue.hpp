#pragma once
// A serial work queue: tasks run one at a time, in order, on the queue's own thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tesmors::platform::screencapture {

class SerialQueue {
public:
    SerialQueue();
    // Runs what is still queued, then ends the thread (joined unless called on it).
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> task);
    // Returns once every task queued before it has run (at once on the queue's own thread).
    void barrier();
    bool on_queue_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    // Shared with the thread, which may outlive the queue when the queue is dropped by a task.
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::function<void()>> tasks;
        bool stopping = false;
    };
    static void run(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace tesmors::platform::screencapture
