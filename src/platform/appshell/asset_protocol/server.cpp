// The media server: it listens on the loopback address, accepts connections on a thread of its
// own within the connection limit, and holds bodies for pages; and the process-wide server.
#include <pthread.h>
#include <signal.h>

#include <asio.hpp>
#include <mutex>
#include <thread>

#include "platform/appshell/asset_protocol.hpp"
#include "platform/appshell/asset_protocol/connection.hpp"
#include "platform/appshell/asset_protocol/held_bodies.hpp"
#include "platform/appshell/asset_protocol/token.hpp"
#include "platform/appshell/log.hpp"

namespace appshell::asset_protocol {

using asio::ip::tcp;

namespace {

// After a failed accept with nothing to give up for it (e.g. out of descriptors).
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

}  // namespace

// Everything here runs on io, driven by the one thread made in start; state and registry are
// shared pointers handed to each served connection.
struct Server::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer pause{io};
    std::thread thread;
    std::shared_ptr<detail::ServerState> state = std::make_shared<detail::ServerState>();
    std::shared_ptr<detail::Registry> registry = std::make_shared<detail::Registry>();
    std::uint16_t port = 0;

    void accept() {
        acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
            // Aborted when io is stopped or the acceptor closed; not re-arming then ends the
            // accept loop.
            if (ec == asio::error::operation_aborted) return;
            if (ec) {
                // Typically out of descriptors. The pending connection keeps the acceptor ready,
                // so retrying at once would spin: free one by dropping an idle connection, or
                // wait a little when none is idle.
                if (registry->evict_oldest()) return accept();
                pause.expires_after(kAcceptPause);
                // Any error, including the abort when io stops, leaves accepting stopped.
                pause.async_wait([this](std::error_code e) {
                    if (!e) accept();
                });
                return;
            }
            // At the limit a connection is first evicted to make room; only if none can be is the
            // new socket closed unanswered.
            if (registry->open >= registry->limits.max_connections && !registry->evict_oldest()) {
                std::error_code ignored;
                socket.close(ignored);  // every connection is busy answering
            } else {
                detail::serve(std::move(socket), state, registry);
            }
            // Each completion re-arms exactly one accept, so at most one is pending at a time.
            accept();
        });
    }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
    // Stopping io makes run return on the server thread; joining before impl_ goes keeps the raw
    // Impl pointer that thread holds valid.
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::unique_ptr<Server> Server::start(Scope scope, Limits limits) {
    auto impl = std::make_unique<Impl>();
    // A limit of 0 would refuse every connection whenever nothing can be evicted, so it is raised
    // to 1.
    if (limits.max_connections == 0) limits.max_connections = 1;
    impl->registry->limits = limits;
    std::error_code ec;
    // Port 0 lets the system pick a free loopback port, read back once bound.
    const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
    impl->acceptor.open(ep.protocol(), ec);
    if (!ec) impl->acceptor.bind(ep, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        log::error("appshell::asset_protocol", "cannot listen on the loopback address: " + ec.message());
        return nullptr;
    }
    impl->port = impl->acceptor.local_endpoint().port();
    auto token = detail::random_token();
    // Without a token no server is returned at all.
    if (!token) {
        log::error("appshell::asset_protocol", "no random source for the access token");
        return nullptr;
    }
    impl->state->token = std::move(*token);
    impl->state->host = "127.0.0.1:" + std::to_string(impl->port);
    impl->state->scope = std::move(scope);
    // The accept is queued before the thread starts, so run has work and does not return at once.
    impl->accept();
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] {
        // sendfile has no MSG_NOSIGNAL: a reader gone mid-file must give EPIPE, not end the app.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        // An exception out of a handler is logged and run is entered again; the thread ends only
        // when run returns, after stop.
        for (;;) {
            try {
                raw->io.run();
                return;
            } catch (const std::exception& e) {
                log::error("appshell::asset_protocol", e.what());
            }
        }
    });
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const { return impl_->port; }
const std::string& Server::token() const { return impl_->state->token; }
std::string Server::origin() const { return "http://" + impl_->state->host; }
std::string Server::url_prefix() const { return origin() + "/" + token() + "/"; }
std::size_t Server::open_connections() const { return impl_->registry->open.load(); }

std::optional<std::string> Server::hold(std::string&& bytes, std::string origin) {
    auto id = detail::random_token();
    if (!id) return std::nullopt;
    // The until left empty here is set by hold_body to now plus its hold time.
    detail::hold_body(impl_->io, impl_->state->bodies, *id,
                      {std::make_shared<const std::string>(std::move(bytes)), nullptr, std::move(origin), {}});
    // Nothing is returned, and nothing held, when no random name can be made.
    return url_prefix() + std::string(detail::kHeldDir) + *id;
}

std::optional<std::string> Server::hold_file(std::shared_ptr<FileBody> file, std::string origin) {
    auto id = detail::random_token();
    if (!id) return std::nullopt;
    detail::hold_body(impl_->io, impl_->state->bodies, *id, {nullptr, std::move(file), std::move(origin), {}});
    return url_prefix() + std::string(detail::kHeldDir) + *id;
}

namespace {
// One lock guards g_server and serialises every call of the free functions below, holds included.
std::mutex g_mutex;
Server* g_server = nullptr;  // lives for the whole process
}  // namespace

bool ensure_started(const std::vector<std::string>& allow, const std::vector<std::string>& deny) {
    std::lock_guard lock(g_mutex);
    // Only the first successful start fixes the scope; later calls with other patterns change
    // nothing. A failed start leaves g_server null, so the next call tries again. The server is
    // released and never deleted.
    if (!g_server) g_server = Server::start(Scope{allow, deny}).release();
    return g_server != nullptr;
}

std::string origin() {
    std::lock_guard lock(g_mutex);
    // Before a successful start, this and the functions below give an empty string or nothing.
    return g_server ? g_server->origin() : std::string();
}

std::string url_prefix() {
    std::lock_guard lock(g_mutex);
    return g_server ? g_server->url_prefix() : std::string();
}

std::optional<std::string> hold(std::string&& bytes, std::string origin) {
    std::lock_guard lock(g_mutex);
    return g_server ? g_server->hold(std::move(bytes), std::move(origin)) : std::nullopt;
}

std::optional<std::string> hold_file(std::shared_ptr<FileBody> file, std::string origin) {
    std::lock_guard lock(g_mutex);
    return g_server ? g_server->hold_file(std::move(file), std::move(origin)) : std::nullopt;
}

}  // namespace appshell::asset_protocol
