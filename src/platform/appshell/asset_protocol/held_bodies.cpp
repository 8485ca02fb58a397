#include "platform/appshell/asset_protocol/held_bodies.hpp"

#include <asio.hpp>
#include <vector>

namespace appshell::asset_protocol::detail {

namespace {

// A held body that its page has not fetched by then is dropped (its page is gone).
constexpr auto kHoldFor = std::chrono::seconds(60);

// Taken out under the lock, released by the caller outside it (a file's body reports then).
std::vector<HeldBodies::Held> take_expired(HeldBodies& bodies, std::chrono::steady_clock::time_point now) {
    std::vector<HeldBodies::Held> gone;
    std::lock_guard lock(bodies.mutex);
    for (auto it = bodies.held.begin(); it != bodies.held.end();) {
        if (it->second.until < now) {
            gone.push_back(std::move(it->second));
            it = bodies.held.erase(it);
        } else {
            ++it;
        }
    }
    return gone;
}

}  // namespace

void hold_body(asio::io_context& io, const std::shared_ptr<HeldBodies>& bodies, const std::string& id,
               HeldBodies::Held held) {
    const auto now = std::chrono::steady_clock::now();
    held.until = now + kHoldFor;
    auto gone = take_expired(*bodies, now);
    {
        std::lock_guard lock(bodies->mutex);
        bodies->held[id] = std::move(held);
    }
    // Dropped when its time is up, not only at the next hold: a held file keeps a descriptor.
    auto timer = std::make_shared<asio::steady_timer>(io, kHoldFor + std::chrono::seconds(1));
    timer->async_wait(
        [timer, bodies](std::error_code) { (void)take_expired(*bodies, std::chrono::steady_clock::now()); });
}

}  // namespace appshell::asset_protocol::detail
