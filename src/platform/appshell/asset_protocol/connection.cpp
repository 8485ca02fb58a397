/*
 * Answers requests on one accepted loopback socket, one after another. The path is read_request,
 * then on_request, then send_head, then send_body or send_file, then finish, which either reads
 * the next head or closes. Before anything is served, on_request checks the Host header, the token
 * prefix and the method. It then answers from a file in scope (with byte ranges), from a body
 * taken once from the shared HeldBodies, or with an empty error reply. Each wait gets a deadline
 * through arm and disarm. A connection waiting for a head sits in Registry::waiting, so
 * evict_oldest can close it. The async handlers hold shared_from_this, which keeps the Connection
 * alive until its last operation ends.
 */
#include "platform/appshell/asset_protocol/connection.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/appshell/app.hpp"
#include "platform/appshell/asset_protocol/request.hpp"

namespace appshell::asset_protocol::detail {

namespace fs = std::filesystem;
using asio::ip::tcp;

namespace {

// This is the streambuf's maximum size, so a head that passes 16 KiB without "\r\n\r\n" makes
// async_read_until fail, and the connection closes.
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
// Each pread for a file served by path reads at most this much: a 200 KiB answer goes out as 64,
// 64, 64 and 8 KiB writes.
constexpr std::size_t kBodyChunk = 64 * 1024;
// A held body is in memory already: bigger pieces, fewer wake-ups.
constexpr std::size_t kHeldChunk = 1024 * 1024;

// The SIGPIPE a write to a closed socket left pending on this (the server's) thread, where it
// is blocked.
void clear_sigpipe() {
    // With a zero timeout, sigtimedwait takes a pending SIGPIPE without waiting and returns -1
    // once none is left, which ends the loop.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const timespec now{0, 0};
    while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {}
}

}  // namespace

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // Counts itself in Registry::open from construction, so the destructor or close() must undo
    // that exactly once.
    Connection(tcp::socket socket, std::shared_ptr<const ServerState> state, std::shared_ptr<Registry> registry)
        : socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          state_(std::move(state)),
          registry_(std::move(registry)),
          buffer_(kMaxHeaderBytes) {
        ++registry_->open;
    }
    // Runs only when no handler still holds the connection. A connection that was never closed
    // still has to leave the waiting list and the count. A descriptor from a request cut short is
    // closed here.
    ~Connection() {
        // The socket closes itself; only the bookkeeping of a connection never closed is left.
        if (!closed_) {
            stop_waiting();
            --registry_->open;
        }
        if (fd_ >= 0) ::close(fd_);
    }

    void start() { read_request(); }

    // Can be called more than once. Bumping deadline_ voids any pending timer. Closing the socket
    // makes pending reads and writes complete with errors, and their handlers call close() again,
    // which returns at once.
    void close() {
        if (closed_) return;
        closed_ = true;
        stop_waiting();
        ++deadline_;
        std::error_code ignored;
        timer_.cancel();
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        --registry_->open;
    }

private:
    // One deadline at a time; a timer that fired after its operation finished must not close
    // the connection's next one.
    void arm(std::chrono::milliseconds after) {
        // Each arm takes a new number. For example, arm gives 5 and disarm bumps the counter to 6,
        // so a timer completion already queued with success sees 6 ≠ 5 and leaves the connection
        // alone.
        const std::uint64_t mine = ++deadline_;
        timer_.expires_after(after);
        timer_.async_wait([self = shared_from_this(), mine](std::error_code ec) {
            if (!ec && self->deadline_ == mine) self->close();
        });
    }
    void disarm() {
        ++deadline_;
        timer_.cancel();
    }

    // Erases by the stored iterator, so leaving the list costs the same wherever the connection
    // stands in it.
    void stop_waiting() {
        if (!waiting_) return;
        registry_->waiting.erase(*waiting_);
        waiting_.reset();
    }

    // Joining at the end keeps the list front as the longest-waiting connection. The handler
    // leaves the list before anything else, so a connection is never evicted while it handles a
    // request. Bytes read past the head stay in buffer_ for the next request.
    void read_request() {
        if (closed_) return;
        arm(registry_->limits.idle_timeout);
        waiting_ = registry_->waiting.insert(registry_->waiting.end(), this);
        asio::async_read_until(socket_, buffer_, "\r\n\r\n",
                               [self = shared_from_this()](std::error_code ec, std::size_t n) {
                                   self->stop_waiting();
                                   self->disarm();
                                   if (ec || self->closed_) return self->close();
                                   self->on_request(n);
                               });
    }

    // Every write has a deadline: a reader that stops taking data gives up its connection.
    template <class Buffers, class Then>
    void write(const Buffers& buffers, Then then) {
        if (closed_) return;
        arm(registry_->limits.write_timeout);
        asio::async_write(socket_, buffers,
                          [self = shared_from_this(), then = std::move(then)](std::error_code ec, std::size_t) {
                              self->disarm();
                              if (ec || self->closed_) return self->close();
                              then();
                          });
    }

    // The head is copied out and consumed, leaving any pipelined bytes that follow it.
    void on_request(std::size_t n) {
        std::string head(asio::buffers_begin(buffer_.data()), asio::buffers_begin(buffer_.data()) + std::ptrdiff_t(n));
        buffer_.consume(n);
        auto req = parse_request(head);
        // A head that cannot be parsed gets 400 and the connection closes, since its framing
        // cannot be trusted.
        if (!req) return reply_error(400, "Bad Request", false);
        // HTTP/1.1 keeps the connection by default. A Connection header overrides that, and
        // "close" wins when both words appear.
        keep_alive_ = req->version == "HTTP/1.1";
        if (auto it = req->headers.find("connection"); it != req->headers.end()) {
            const std::string v = lower(it->second);
            if (v.find("close") != std::string::npos)
                keep_alive_ = false;
            else if (v.find("keep-alive") != std::string::npos)
                keep_alive_ = true;
        }
        // Request bodies are not expected; one announced would desynchronise the stream.
        if (req->headers.count("content-length") || req->headers.count("transfer-encoding"))
            return reply_error(400, "Bad Request", false);

        auto host = req->headers.find("host");
        if (host == req->headers.end() || lower(host->second) != state_->host)
            return reply_error(403, "Forbidden", keep_alive_);
        std::string_view target = req->target;
        // Query and fragment are dropped before the token and path are read.
        if (auto q = target.find_first_of("?#"); q != std::string_view::npos) target = target.substr(0, q);
        const std::string prefix = "/" + state_->token + "/";
        // The length test comes first, so CRYPTO_memcmp never reads past the target, and something
        // must follow the prefix. CRYPTO_memcmp takes the same time wherever the bytes differ.
        if (target.size() <= prefix.size() || CRYPTO_memcmp(target.data(), prefix.data(), prefix.size()) != 0)
            return reply_error(403, "Forbidden", keep_alive_);
        head_only_ = req->method == "HEAD";
        if (req->method != "GET" && !head_only_) return reply_error(405, "Method Not Allowed", keep_alive_);
        // Held ids are matched raw, before any percent decoding.
        if (target.substr(prefix.size()).starts_with(kHeldDir))
            return send_held(std::string(target.substr(prefix.size() + kHeldDir.size())), *req);

        // A NUL is refused because c_str() would cut the path short at it.
        const auto decoded = percent_decode_strict(target.substr(prefix.size()));
        if (!decoded || decoded->find('\0') != std::string::npos) return reply_error(404, "Not Found", keep_alive_);
        const fs::path path(*decoded);
        // Scope is checked on the normalised path, then again on the canonical path with links
        // resolved. For example, an allowed /a/link that points to /etc/x passes the first check
        // and gets 403 from the second.
        if (!path.is_absolute() || !state_->scope.admits(path)) return reply_error(403, "Forbidden", keep_alive_);
        std::error_code ec;
        const fs::path real = fs::canonical(path, ec);
        if (ec || !state_->scope.admits(real))
            return reply_error(ec ? 404 : 403, ec ? "Not Found" : "Forbidden", keep_alive_);

        fd_ = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
        // Out of descriptors: an idle connection gives up its own for this request.
        if (fd_ < 0 && (errno == EMFILE || errno == ENFILE) && registry_->evict_oldest())
            fd_ = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
        // 503 closes the connection as well, freeing its socket descriptor.
        if (fd_ < 0 && (errno == EMFILE || errno == ENFILE)) return reply_error(503, "Service Unavailable", false);
        struct stat st {};
        // Directories and other non-regular files answer 404, the same as missing ones.
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
            return reply_error(404, "Not Found", keep_alive_);
        const auto size = std::uint64_t(st.st_size);

        std::string headers;
        // For an empty file this stays {0,0}, but remaining_ is computed as 0 below.
        ByteRange range{0, size ? size - 1 : 0};
        bool partial = false;
        if (auto r = req->headers.find("range"); r != req->headers.end()) {
            switch (parse_range(r->second, size, range)) {
                case RangeResult::Satisfiable:
                    partial = true;
                    break;
                case RangeResult::Unsatisfiable:
                    return reply(416, "Range Not Satisfiable",
                                 "Content-Range: bytes */" + std::to_string(size) + "\r\n", keep_alive_);
                case RangeResult::None:
                    range = {0, size ? size - 1 : 0};
                    break;
            }
        }
        // For example, with size 1000 and "Range: bytes=100-199", the range is {100,199}. That
        // gives remaining_ 100, a Content-Range of "bytes 100-199/1000" and status 206.
        remaining_ = size ? range.last - range.first + 1 : 0;
        offset_ = range.first;
        headers += "Content-Type: " + mime_type_for(path.native()) + "\r\n";
        headers += "Accept-Ranges: bytes\r\n";
        headers += "Content-Length: " + std::to_string(remaining_) + "\r\n";
        if (partial)
            headers += "Content-Range: bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                       std::to_string(size) + "\r\n";
        // HEAD keeps the Content-Length of the full answer but sends no body.
        if (head_only_) remaining_ = 0;
        send_head(partial ? 206 : 200, partial ? "Partial Content" : "OK", headers);
    }

    // A held body goes once, to a page of the origin it was held for.
    void send_held(const std::string& id, const Request& req) {
        std::shared_ptr<const std::string> bytes;
        std::shared_ptr<FileBody> file;
        std::string origin;
        {
            auto& bodies = *state_->bodies;
            std::lock_guard lock(bodies.mutex);
            auto it = bodies.held.find(id);
            const auto from = req.headers.find("origin");
            if (it == bodies.held.end() || it->second.until < std::chrono::steady_clock::now())
                return reply_error(404, "Not Found", keep_alive_);
            if (from == req.headers.end() || from->second != it->second.origin)
                return reply_error(403, "Forbidden", keep_alive_);
            if (head_only_) return reply_error(405, "Method Not Allowed", keep_alive_);
            bytes = std::move(it->second.bytes);
            file = std::move(it->second.file);
            origin = std::move(it->second.origin);
            bodies.held.erase(it);
        }
        held_ = std::move(bytes);
        file_ = std::move(file);
        if (file_) {
            std::error_code ignored;
            // The socket stays non-blocking for this connection, which send_file's EAGAIN path
            // relies on.
            socket_.native_non_blocking(true, ignored);  // sendfile on a full socket must not block the server
        }
        offset_ = 0;
        remaining_ = held_ ? held_->size() : file_->size();
        send_head(200, "OK",
                  "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(remaining_) +
                      "\r\nAccess-Control-Allow-Origin: " + origin + "\r\nVary: Origin\r\n");
    }

    // out_ is a member because the async write needs the bytes until it completes.
    void send_head(int status, const char* reason, const std::string& headers) {
        out_ = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + headers +
               "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n" +
               (keep_alive_ ? "Connection: keep-alive\r\n" : "Connection: close\r\n") + "\r\n";
        write(asio::buffer(out_), [this] { send_body(); });
    }

    void send_body() {
        if (remaining_ == 0) return finish();
        if (held_) {
            // A 2.5 MiB held body goes out as 1 MiB, 1 MiB and 0.5 MiB writes from offsets into
            // the shared string, which held_ keeps alive.
            const auto n = std::size_t(std::min<std::uint64_t>(kHeldChunk, remaining_));
            const char* at = held_->data() + offset_;
            offset_ += n;
            remaining_ -= n;
            return write(asio::buffer(at, n), [this] { send_body(); });
        }
        // A held file uses sendfile unless an earlier attempt switched it to copying.
        if (file_ && !copy_file_) return send_file();
        chunk_.resize(std::min<std::uint64_t>(file_ ? kHeldChunk : kBodyChunk, remaining_));
        const ssize_t n = ::pread(file_ ? file_->fd() : fd_, chunk_.data(), chunk_.size(), off_t(offset_));
        if (n <= 0) return close();  // file shrank or failed: the length already sent cannot be met
        chunk_.resize(std::size_t(n));
        offset_ += std::uint64_t(n);
        remaining_ -= std::uint64_t(n);
        write(asio::buffer(chunk_), [this] { send_body(); });
    }

    // A held file goes from the file to the socket without a copy through this process; each
    // wait for the socket has the write deadline.
    void send_file() {
        // Sends until the range is done or the socket is full. offset_ advances by what sendfile
        // reports. On EAGAIN the loop breaks to wait for writability under the write deadline,
        // then resumes from offset_.
        for (;;) {
            if (closed_) return;
            if (remaining_ == 0) return finish();
            off_t at = off_t(offset_);
            const ssize_t n = ::sendfile(socket_.native_handle(), file_->fd(), &at,
                                         std::size_t(std::min<std::uint64_t>(kHeldChunk, remaining_)));
            if (n > 0) {
                offset_ += std::uint64_t(n);
                remaining_ -= std::uint64_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
                copy_file_ = true;  // a file system that cannot send this way: through memory
                return send_body();
            }
            // The failed write leaves a SIGPIPE pending; it is taken here before closing.
            if (n < 0 && errno == EPIPE) clear_sigpipe();
            return close();  // file shrank or failed: the length already sent cannot be met
        }
        arm(registry_->limits.write_timeout);
        socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](std::error_code ec) {
            self->disarm();
            if (ec || self->closed_) return self->close();
            self->send_file();
        });
    }

    // Reaching here means every byte was written, so a held file's body is told it went in full.
    // The descriptor is released before the next request can open another.
    void finish() {
        held_.reset();
        if (file_) std::exchange(file_, nullptr)->finish(true);
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (keep_alive_)
            read_request();
        else
            close();
    }

    // Every status reply has an empty body, so the stream stays in step when the connection is
    // kept.
    void reply(int status, const char* reason, const std::string& headers, bool keep_alive) {
        keep_alive_ = keep_alive;
        remaining_ = 0;
        send_head(status, reason, headers + "Content-Length: 0\r\n");
    }
    void reply_error(int status, const char* reason, bool keep_alive) { reply(status, reason, "", keep_alive); }

    tcp::socket socket_;
    asio::steady_timer timer_;
    std::shared_ptr<const ServerState> state_;
    std::shared_ptr<Registry> registry_;
    // Set only while a head is awaited; it is the connection's place in Registry::waiting.
    std::optional<std::list<Connection*>::iterator> waiting_;
    // Generation number that matches a timer completion to the arm that started it.
    std::uint64_t deadline_ = 0;
    bool closed_ = false;
    asio::streambuf buffer_;
    std::string out_;
    std::vector<char> chunk_;
    int fd_ = -1;
    std::shared_ptr<const std::string> held_;
    std::shared_ptr<FileBody> file_;  // a held file, sent from its own descriptor
    bool copy_file_ = false;          // ... by reads and writes where sendfile cannot
    // offset_ is the next byte to send and remaining_ the bytes still owed under the
    // Content-Length already sent.
    std::uint64_t offset_ = 0, remaining_ = 0;
    bool keep_alive_ = false, head_only_ = false;
};

// close() runs stop_waiting, so the front entry is gone when this returns.
bool Registry::evict_oldest() {
    if (waiting.empty()) return false;
    waiting.front()->close();  // takes itself off the list
    return true;
}

void serve(tcp::socket socket, std::shared_ptr<const ServerState> state, std::shared_ptr<Registry> registry) {
    // Once start() has queued the first read, only the handlers hold the connection, so it lives
    // exactly as long as it has work pending.
    std::make_shared<Connection>(std::move(socket), std::move(state), std::move(registry))->start();
}

}  // namespace appshell::asset_protocol::detail
