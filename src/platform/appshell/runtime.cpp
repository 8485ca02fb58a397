#include "platform/appshell/runtime.hpp"

#include <algorithm>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace appshell::runtime {

namespace {
asio::thread_pool& pool() {
    // Commands block their worker while they wait for a lock, a window operation or a child
    // process, so the pool is wider than the core count.
    static asio::thread_pool p(std::max(8u, std::thread::hardware_concurrency() * 2));
    return p;
}
}  // namespace

void spawn(std::function<void()> task) { asio::post(pool(), std::move(task)); }

}  // namespace appshell::runtime
