#pragma once
// One connection to the media server: it reads request heads and answers each with a file, a
// part of one or a held body, within the server's limits.
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <string>

#include "platform/appshell/asset_protocol.hpp"
#include "platform/appshell/asset_protocol/held_bodies.hpp"

namespace appshell::asset_protocol::detail {

class Connection;

// What every connection answers by, fixed once the server listens.
struct ServerState {
    std::string token;
    std::string host;  // "127.0.0.1:<port>"
    Scope scope;
    std::shared_ptr<HeldBodies> bodies = std::make_shared<HeldBodies>();
};

// Open connections, touched only on the server's thread (the count is read from others).
struct Registry {
    Limits limits;
    std::atomic<std::size_t> open{0};
    std::list<Connection*> waiting;  // waiting for a request head, longest-waiting first
    // Closes the connection that has waited longest for a request; false when none waits.
    bool evict_oldest();
};

// Answers requests on an accepted socket until it closes.
void serve(asio::ip::tcp::socket socket, std::shared_ptr<const ServerState> state, std::shared_ptr<Registry> registry);

}  // namespace appshell::asset_protocol::detail
