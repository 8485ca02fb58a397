#include "platform/appshell/asset_protocol.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "common/glob.hpp"
#include "platform/appshell/app.hpp"
#include "platform/appshell/log.hpp"

namespace appshell::asset_protocol {

namespace fs = std::filesystem;
using asio::ip::tcp;

namespace {

// Also the streambuf's maximum size: a request head that reaches 16 KiB without its blank line
// fails the read, and the connection is closed.
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
// Size of each pread and write for a file served from the scope.
constexpr std::size_t kBodyChunk = 64 * 1024;
// A held body is in memory already: bigger pieces, fewer wake-ups.
constexpr std::size_t kHeldChunk = 1024 * 1024;
// Held bodies live below this folder of the token's; no file path decodes to it (those start
// with "/").
constexpr std::string_view kHeldDir = "held/";
// A held body that its page has not fetched by then is dropped (its page is gone).
constexpr auto kHoldFor = std::chrono::seconds(60);
// After a failed accept with nothing to give up for it (e.g. out of descriptors).
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// ASCII lower-casing. The cast to unsigned char keeps bytes above 127 out of the negative range
// that tolower does not accept.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Strips spaces and tabs from both ends, plus a trailing CR left over from a header line.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Value of one hex digit in either case, or -1 for any other character.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strict decoding: a "%" not followed by two hex digits makes the whole text invalid.
std::optional<std::string> percent_decode_strict(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Two characters must follow the "%". For a text ending in "%4", i+2 equals the size, so
        // the whole text is refused.
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For example, "%2F" gives 2*16+15 = 47, which is "/". A decoded "/" then counts as part
        // of the path like any other.
        out += char(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// Makes 32 random bytes as 64 lower-case hex digits. The result serves as the server's path token
// and as the id of each held body, and it is nullopt when OpenSSL has no randomness to give.
std::optional<std::string> random_token() {
    std::array<unsigned char, 32> bytes{};
    // The token is what keeps other local programs and pages out; never run without one.
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        // High nibble first, so the byte 163 becomes "a3".
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

struct ByteRange {
    // Both ends are inclusive: 0..99 covers 100 bytes.
    std::uint64_t first = 0, last = 0;  // inclusive
};

// None means the header is ignored and the whole file is sent with status 200.
enum class RangeResult { None, Satisfiable, Unsatisfiable };

// The whole text must be digits. from_chars refuses a sign and a value that overflows, so "",
// "12x" and "-1" all give nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// One "bytes=" range; several ranges or a malformed header are ignored (the whole file is sent).
RangeResult parse_range(std::string_view header, std::uint64_t size, ByteRange& out) {
    header = trim(header);
    // The "bytes=" unit is matched case-sensitively. Any other unit counts as no range.
    if (header.substr(0, 6) != "bytes=") return RangeResult::None;
    std::string_view spec = trim(header.substr(6));
    // A list of several ranges is answered as if no Range header had been sent.
    if (spec.find(',') != std::string_view::npos) return RangeResult::None;
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return RangeResult::None;
    const std::string_view a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
    // Suffix form. "bytes=-500" on a 1200-byte file gives 700..1199, and a suffix longer than the
    // file starts at 0.
    if (a.empty()) {
        const auto n = parse_u64(b);
        if (!n) return RangeResult::None;
        // A zero-length suffix, or any suffix asked of an empty file, cannot be met, and gets a
        // 416.
        if (*n == 0 || size == 0) return RangeResult::Unsatisfiable;
        out.first = size - std::min(*n, size);
        out.last = size - 1;
        return RangeResult::Satisfiable;
    }
    const auto first = parse_u64(a);
    if (!first) return RangeResult::None;
    // Open-ended form: "bytes=100-" runs to the last byte. For an empty file, last stays 0, but
    // the start check below refuses every start.
    std::uint64_t last = size ? size - 1 : 0;
    if (!b.empty()) {
        const auto l = parse_u64(b);
        // An end before its start makes the header count as absent, not as unsatisfiable.
        if (!l || *l < *first) return RangeResult::None;
        // An end past the file is clipped: "bytes=0-9999" on 1200 bytes gives 0..1199.
        last = std::min(*l, last);
    }
    // A start at or past the end, such as "bytes=1200-" on 1200 bytes, gets a 416.
    if (*first >= size) return RangeResult::Unsatisfiable;
    out.first = *first;
    out.last = last;
    return RangeResult::Satisfiable;
}

struct Request {
    std::string method;
    std::string target;
    std::string version;
    std::unordered_map<std::string, std::string> headers;  // lower-case names
};

// Splits the request line at its first and last spaces, so the target is everything in between.
// Only HTTP/1.0 and HTTP/1.1 are accepted. Header lines are read up to the first empty line. A
// line without a colon fails the whole request, and a repeated name other than Host keeps its last
// value.
std::optional<Request> parse_request(std::string_view text) {
    Request r;
    auto line_end = text.find("\r\n");
    if (line_end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, line_end);
    const auto s1 = line.find(' ');
    const auto s2 = line.rfind(' ');
    // Only one space, as in "GET /x", leaves no version.
    if (s1 == std::string_view::npos || s2 == s1) return std::nullopt;
    r.method = std::string(line.substr(0, s1));
    r.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
    r.version = std::string(line.substr(s2 + 1));
    if (r.version != "HTTP/1.1" && r.version != "HTTP/1.0") return std::nullopt;
    std::size_t pos = line_end + 2;
    while (pos < text.size()) {
        const auto end = text.find("\r\n", pos);
        // end == pos is the empty line that ends the head.
        if (end == std::string_view::npos || end == pos) break;
        const std::string_view h = text.substr(pos, end - pos);
        const auto colon = h.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        const std::string name = lower(trim(h.substr(0, colon)));
        // A repeated Host is ambiguous; refuse rather than pick one.
        if (name == "host" && r.headers.count(name)) return std::nullopt;
        r.headers[name] = std::string(trim(h.substr(colon + 1)));
        pos = end + 2;
    }
    return r;
}

class Connection;

// Open connections, touched only on the server's thread (the count is read from others).
struct Registry {
    Limits limits;
    std::atomic<std::size_t> open{0};
    // Raw pointers. Each connection removes its own entry in stop_waiting before it closes or is
    // destroyed, so every entry on the list points to a live connection.
    std::list<Connection*> waiting;  // waiting for a request head, longest-waiting first
    // Closes the connection that has waited longest for a request; false when none waits.
    bool evict_oldest();
};

// Bodies held for one fetch each (see Server::hold).
struct HeldBodies {
    // Server::hold sets only bytes and Server::hold_file sets only file. origin is the only Origin
    // header that may fetch the body, and until is its expiry.
    struct Held {
        std::shared_ptr<const std::string> bytes;  // or
        std::shared_ptr<FileBody> file;
        std::string origin;
        std::chrono::steady_clock::time_point until;
    };
    std::mutex mutex;
    std::unordered_map<std::string, Held> held;
};

struct ServerState {
    std::string token;
    // Compared with the lower-cased Host header of each request.
    std::string host;  // "127.0.0.1:<port>"
    Scope scope;
    // Shared with the expiry timers, so the held bodies stay reachable from those handlers.
    std::shared_ptr<HeldBodies> bodies = std::make_shared<HeldBodies>();
};

// The SIGPIPE a write to a closed socket left pending on this (the server's) thread, where it
// is blocked.
void clear_sigpipe() {
    // sigtimedwait with a zero timeout takes each pending SIGPIPE without blocking. The loop runs
    // until none is left pending on this thread.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const timespec now{0, 0};
    while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {}
}

// One connection per accepted socket. Its pending handlers hold shared pointers to it, and it
// cycles from reading a head, to answering, to reading again when the connection is kept alive,
// all on the server thread.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, std::shared_ptr<const ServerState> state, std::shared_ptr<Registry> registry)
        : socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          state_(std::move(state)),
          registry_(std::move(registry)),
          buffer_(kMaxHeaderBytes) {
        // The count rises once here and falls once, either in close() or in the destructor;
        // closed_ decides which one does it.
        ++registry_->open;
    }
    ~Connection() {
        // The socket closes itself; only the bookkeeping of a connection never closed is left.
        if (!closed_) {
            stop_waiting();
            --registry_->open;
        }
        // A served file's descriptor is still open if the connection ends partway through a body.
        if (fd_ >= 0) ::close(fd_);
    }

    void start() { read_request(); }

    // Can be called any number of times. Bumping deadline_ turns a timer handler that is already
    // queued into a no-op.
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
        // mine is this arm's generation number. The timer closes the connection only if no later
        // arm or disarm has bumped deadline_ since.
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

    void stop_waiting() {
        if (!waiting_) return;
        registry_->waiting.erase(*waiting_);
        waiting_.reset();
    }

    // Applies the idle timeout and joins the waiting list, so a connection that sits idle between
    // requests can be evicted.
    void read_request() {
        if (closed_) return;
        arm(registry_->limits.idle_timeout);
        // Appended at the back, so the front is always the connection that has waited longest.
        waiting_ = registry_->waiting.insert(registry_->waiting.end(), this);
        asio::async_read_until(socket_, buffer_, "\r\n\r\n",
                               [self = shared_from_this()](std::error_code ec, std::size_t n) {
                                   self->stop_waiting();
                                   self->disarm();
                                   // This covers end of stream, a socket closed by the timer, and
                                   // a head that outgrew kMaxHeaderBytes.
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

    void on_request(std::size_t n) {
        // n includes the final "\r\n\r\n". Bytes after it stay in buffer_ as the start of the next
        // pipelined request.
        std::string head(asio::buffers_begin(buffer_.data()), asio::buffers_begin(buffer_.data()) + std::ptrdiff_t(n));
        buffer_.consume(n);
        auto req = parse_request(head);
        if (!req) return reply_error(400, "Bad Request", false);
        // Keep-alive defaults from the version, and a Connection header overrides it. When a
        // header names both "close" and "keep-alive", close wins.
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
        // Query and fragment are cut off before the token check and before the path is decoded.
        if (auto q = target.find_first_of("?#"); q != std::string_view::npos) target = target.substr(0, q);
        const std::string prefix = "/" + state_->token + "/";
        // The target must be longer than "/<token>/". CRYPTO_memcmp takes the same time wherever
        // the first differing byte lies.
        if (target.size() <= prefix.size() || CRYPTO_memcmp(target.data(), prefix.data(), prefix.size()) != 0)
            return reply_error(403, "Forbidden", keep_alive_);
        head_only_ = req->method == "HEAD";
        if (req->method != "GET" && !head_only_) return reply_error(405, "Method Not Allowed", keep_alive_);
        // The held id is taken as it stands, without percent-decoding.
        if (target.substr(prefix.size()).starts_with(kHeldDir))
            return send_held(std::string(target.substr(prefix.size() + kHeldDir.size())), *req);

        // A file is asked for as the prefix followed by its absolute path:
        // "/<token>//home/u/a.png" decodes to "/home/u/a.png".
        const auto decoded = percent_decode_strict(target.substr(prefix.size()));
        // A malformed escape, or a NUL from "%00", gives a 404.
        if (!decoded || decoded->find('\0') != std::string::npos) return reply_error(404, "Not Found", keep_alive_);
        const fs::path path(*decoded);
        // The scope is checked once on the path as asked and again after canonical has resolved
        // links and "..". A link inside an allowed folder that points outside it therefore gets a
        // 403, while a missing file gets a 404.
        if (!path.is_absolute() || !state_->scope.admits(path)) return reply_error(403, "Forbidden", keep_alive_);
        std::error_code ec;
        const fs::path real = fs::canonical(path, ec);
        if (ec || !state_->scope.admits(real))
            return reply_error(ec ? 404 : 403, ec ? "Not Found" : "Forbidden", keep_alive_);

        fd_ = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
        // Out of descriptors: an idle connection gives up its own for this request.
        if (fd_ < 0 && (errno == EMFILE || errno == ENFILE) && registry_->evict_oldest())
            fd_ = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
        // Still out of descriptors: the reply is a 503, and the connection closes after it.
        if (fd_ < 0 && (errno == EMFILE || errno == ENFILE)) return reply_error(503, "Service Unavailable", false);
        struct stat st {};
        // Directories and other non-regular files are answered as if they did not exist.
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
            return reply_error(404, "Not Found", keep_alive_);
        const auto size = std::uint64_t(st.st_size);

        std::string headers;
        // For an empty file the range stays {0,0}, but remaining_ below comes to 0.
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
        // For example, the range 100..199 gives remaining_ 100 and offset_ 100.
        remaining_ = size ? range.last - range.first + 1 : 0;
        offset_ = range.first;
        // The type comes from the extension of the requested path, not from the target of a link.
        headers += "Content-Type: " + mime_type_for(path.native()) + "\r\n";
        headers += "Accept-Ranges: bytes\r\n";
        headers += "Content-Length: " + std::to_string(remaining_) + "\r\n";
        if (partial)
            headers += "Content-Range: bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                       std::to_string(size) + "\r\n";
        // For a HEAD request, Content-Length keeps the real length, but no body is sent.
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
            // Non-blocking, so sendfile returns EAGAIN on a full socket.
            socket_.native_non_blocking(true, ignored);  // sendfile on a full socket must not block the server
        }
        offset_ = 0;
        // Exactly one of held_ and file_ is set by the entry taken above.
        remaining_ = held_ ? held_->size() : file_->size();
        send_head(200, "OK",
                  "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(remaining_) +
                      "\r\nAccess-Control-Allow-Origin: " + origin + "\r\nVary: Origin\r\n");
    }

    // The head is kept in out_ so it lives until the async write finishes. Every reply carries
    // no-store, nosniff and a Connection header that matches keep_alive_.
    void send_head(int status, const char* reason, const std::string& headers) {
        out_ = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + headers +
               "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n" +
               (keep_alive_ ? "Connection: keep-alive\r\n" : "Connection: close\r\n") + "\r\n";
        write(asio::buffer(out_), [this] { send_body(); });
    }

    void send_body() {
        // Nothing left to send: after a HEAD, an empty file, a bodiless reply or a finished body.
        if (remaining_ == 0) return finish();
        if (held_) {
            // Slices of the held string go out without a copy, and held_ keeps the string alive
            // until finish.
            const auto n = std::size_t(std::min<std::uint64_t>(kHeldChunk, remaining_));
            const char* at = held_->data() + offset_;
            offset_ += n;
            remaining_ -= n;
            return write(asio::buffer(at, n), [this] { send_body(); });
        }
        if (file_ && !copy_file_) return send_file();
        // A held file read through memory goes in 1 MiB pieces, a scope file in 64 KiB pieces.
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
        // Sends as much as the socket takes in one go, and breaks out on EAGAIN to wait until the
        // socket is writable.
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
            // The rest of the body, from the current offset, goes through the pread path instead.
            if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
                copy_file_ = true;  // a file system that cannot send this way: through memory
                return send_body();
            }
            // The peer is gone. SIGPIPE is blocked on this thread, so it is taken off the pending
            // set here.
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

    // exchange clears file_ before finish(true) is called, so the held file is told only once that
    // it went out in full.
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

    // Every short reply states Content-Length 0, so a client that keeps the connection can tell
    // where the reply ends.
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
    // Set only while the connection waits in registry_->waiting for a request head.
    std::optional<std::list<Connection*>::iterator> waiting_;
    // Generation counter shared by arm, disarm and close.
    std::uint64_t deadline_ = 0;
    bool closed_ = false;
    asio::streambuf buffer_;
    std::string out_;
    std::vector<char> chunk_;
    int fd_ = -1;
    std::shared_ptr<const std::string> held_;
    std::shared_ptr<FileBody> file_;  // a held file, sent from its own descriptor
    bool copy_file_ = false;          // ... by reads and writes where sendfile cannot
    // Next byte to send and bytes still owed under the announced Content-Length.
    std::uint64_t offset_ = 0, remaining_ = 0;
    bool keep_alive_ = false, head_only_ = false;
};

// close() runs stop_waiting, so the list's front moves on to the next connection.
bool Registry::evict_oldest() {
    if (waiting.empty()) return false;
    waiting.front()->close();  // takes itself off the list
    return true;
}

}  // namespace

// Takes the extension after the last dot of the last path component, ignoring case: "/a/B.PNG"
// gives image/png. A name with no dot, or one that starts with its only dot such as "/a/.bashrc",
// gives application/octet-stream.
std::string mime_type_for(std::string_view path) {
    static const std::unordered_map<std::string, std::string> kTypes = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"xml", "application/xml"},
        {"wasm", "application/wasm"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"avif", "image/avif"},
        {"ico", "image/x-icon"},
        {"bmp", "image/bmp"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"wav", "audio/wav"},
        {"m4a", "audio/mp4"},
        {"mp3", "audio/mpeg"},
        {"aac", "audio/aac"},
        {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},
        {"opus", "audio/ogg"},
        {"flac", "audio/flac"},
        {"weba", "audio/webm"},
        {"webm", "video/webm"},
        {"mp4", "video/mp4"},
        {"mov", "video/quicktime"},
        {"pdf", "application/pdf"},
    };
    const auto slash = path.find_last_of('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    const auto it = kTypes.find(lower(name.substr(dot + 1)));
    return it == kTypes.end() ? "application/octet-stream" : it->second;
}

// Matches against the lexically normalised path, so "/a/b/../c" is checked as "/a/c". A path must
// match some allow glob and no deny glob, so an empty allow list admits nothing.
bool Scope::admits(const fs::path& path) const {
    if (!path.is_absolute()) return false;
    const std::string p = path.lexically_normal().generic_string();
    const auto matches = [&](const std::vector<std::string>& patterns) {
        return std::any_of(patterns.begin(), patterns.end(),
                           [&](const std::string& g) { return tesmors::glob_match(g, p); });
    };
    return matches(allow) && !matches(deny);
}

struct Server::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer pause{io};
    std::thread thread;
    std::shared_ptr<ServerState> state = std::make_shared<ServerState>();
    std::shared_ptr<Registry> registry = std::make_shared<Registry>();
    std::uint16_t port = 0;

    // Expired entries are swept before the new one is stored. The swept entries in gone are
    // released when this method returns, outside the lock.
    void hold(const std::string& id, HeldBodies::Held held) {
        const auto now = std::chrono::steady_clock::now();
        held.until = now + kHoldFor;
        auto gone = take_expired(*state->bodies, now);
        {
            std::lock_guard lock(state->bodies->mutex);
            state->bodies->held[id] = std::move(held);
        }
        // Dropped when its time is up, not only at the next hold: a held file keeps a descriptor.
        auto timer = std::make_shared<asio::steady_timer>(io, kHoldFor + std::chrono::seconds(1));
        timer->async_wait([timer, bodies = state->bodies](std::error_code) {
            (void)take_expired(*bodies, std::chrono::steady_clock::now());
        });
    }

    // Taken out under the lock, released by the caller outside it (a file's body reports then).
    static std::vector<HeldBodies::Held> take_expired(HeldBodies& bodies, std::chrono::steady_clock::time_point now) {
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

    void accept() {
        // Only one accept is pending at a time, and each handler queues the next one.
        acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted) return;
            if (ec) {
                // Typically out of descriptors. The pending connection keeps the acceptor ready,
                // so retrying at once would spin: free one by dropping an idle connection, or
                // wait a little when none is idle.
                if (registry->evict_oldest()) return accept();
                pause.expires_after(kAcceptPause);
                pause.async_wait([this](std::error_code e) {
                    if (!e) accept();
                });
                return;
            }
            // At the limit, the longest-idle connection makes room for the new one. When no
            // connection is idle, the new socket is closed straight away.
            if (registry->open >= registry->limits.max_connections && !registry->evict_oldest()) {
                std::error_code ignored;
                socket.close(ignored);  // every connection is busy answering
            } else {
                std::make_shared<Connection>(std::move(socket), state, registry)->start();
            }
            accept();
        });
    }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
    // Stopping io makes run() return on the server thread, and the join waits for it.
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

// Binding port 0 on loopback lets the system pick a free port. The result is nullptr when the
// socket cannot listen or no token can be made.
std::unique_ptr<Server> Server::start(Scope scope, Limits limits) {
    auto impl = std::make_unique<Impl>();
    // A limit of zero is raised to 1.
    if (limits.max_connections == 0) limits.max_connections = 1;
    impl->registry->limits = limits;
    std::error_code ec;
    const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
    impl->acceptor.open(ep.protocol(), ec);
    if (!ec) impl->acceptor.bind(ep, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        log::error("appshell::asset_protocol", "cannot listen on the loopback address: " + ec.message());
        return nullptr;
    }
    impl->port = impl->acceptor.local_endpoint().port();
    auto token = random_token();
    if (!token) {
        log::error("appshell::asset_protocol", "no random source for the access token");
        return nullptr;
    }
    impl->state->token = std::move(*token);
    impl->state->host = "127.0.0.1:" + std::to_string(impl->port);
    impl->state->scope = std::move(scope);
    // The first accept is queued before the thread starts, so run() has work and does not return
    // at once.
    impl->accept();
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] {
        // sendfile has no MSG_NOSIGNAL: a reader gone mid-file must give EPIPE, not end the app.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        // An exception thrown from a handler is logged and run() is entered again. The loop ends
        // only when run() returns normally, after stop.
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

// The URL is the prefix, then "held/", then a fresh 64-digit id. The result is nullopt when no id
// can be made.
std::optional<std::string> Server::hold(std::string&& bytes, std::string origin) {
    auto id = random_token();
    if (!id) return std::nullopt;
    impl_->hold(*id, {std::make_shared<const std::string>(std::move(bytes)), nullptr, std::move(origin), {}});
    return url_prefix() + std::string(kHeldDir) + *id;
}

std::optional<std::string> Server::hold_file(std::shared_ptr<FileBody> file, std::string origin) {
    auto id = random_token();
    if (!id) return std::nullopt;
    impl_->hold(*id, {nullptr, std::move(file), std::move(origin), {}});
    return url_prefix() + std::string(kHeldDir) + *id;
}

namespace {
// Guards g_server for every free function below.
std::mutex g_mutex;
Server* g_server = nullptr;  // lives for the whole process
}  // namespace

// Only the first successful call starts a server. Later calls' allow and deny lists are ignored,
// while a failed start is tried again on the next call.
bool ensure_started(const std::vector<std::string>& allow, const std::vector<std::string>& deny) {
    std::lock_guard lock(g_mutex);
    if (!g_server) g_server = Server::start(Scope{allow, deny}).release();
    return g_server != nullptr;
}

// An empty string until a server has started; url_prefix below behaves the same way.
std::string origin() {
    std::lock_guard lock(g_mutex);
    return g_server ? g_server->origin() : std::string();
}

std::string url_prefix() {
    std::lock_guard lock(g_mutex);
    return g_server ? g_server->url_prefix() : std::string();
}

// Both hold functions give nullopt until a server has started.
std::optional<std::string> hold(std::string&& bytes, std::string origin) {
    std::lock_guard lock(g_mutex);
    return g_server ? g_server->hold(std::move(bytes), std::move(origin)) : std::nullopt;
}

std::optional<std::string> hold_file(std::shared_ptr<FileBody> file, std::string origin) {
    std::lock_guard lock(g_mutex);
    return g_server ? g_server->hold_file(std::move(file), std::move(origin)) : std::nullopt;
}

}  // namespace appshell::asset_protocol
