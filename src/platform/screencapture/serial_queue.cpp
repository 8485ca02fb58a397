/*
 * Runs queued closures one at a time, in order, on a dedicated worker thread that shares a State
 * with the queue. async appends under the mutex and wakes the worker. barrier queues a marker task
 * and blocks on its future. The destructor sets stopping, so the worker empties the deque and then
 * returns.
 */
#include "platform/screencapture/serial_queue.hpp"

#include <future>

namespace tesmors::platform::screencapture {

// state_ must be built before thread_, as their declaration order ensures, because the thread is
// handed its own copy of the State pointer.
SerialQueue::SerialQueue() : state_(std::make_shared<State>()), thread_(&SerialQueue::run, state_) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->cv.notify_all();
    // A thread cannot join itself, so a task that destroys its own queue detaches instead; the
    // worker's State copy keeps the deque and mutex alive.
    if (on_queue_thread())
        thread_.detach();
    else
        thread_.join();
}

void SerialQueue::async(std::function<void()> task) {
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    state_->cv.notify_one();
}

void SerialQueue::barrier() {
    if (on_queue_thread()) return;
    std::promise<void> done;
    auto f = done.get_future();
    async([&done] { done.set_value(); });
    f.wait();
}

void SerialQueue::run(std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->cv.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
        if (state->tasks.empty()) return;  // stopping, nothing left
        std::function<void()> task = std::move(state->tasks.front());
        state->tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // what the task holds goes before the next one runs
        lock.lock();
    }
}

}  // namespace tesmors::platform::screencapture
