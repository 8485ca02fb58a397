/*
 * TestHttpsServer creates a self-signed certificate with the openssl command and loads it into an
 * SSL_CTX. It then listens on a kernel-chosen loopback port and runs `loop` on its own thread. The
 * loop handles one connection at a time: it reads the request head, takes the path from the GET
 * line and counts it. It answers from the registered routes or streams, all of which are guarded
 * by mutex_. A byte written to a pipe wakes the loop, and an active stream, to stop.
 */
#include "support/ffmpeg_https_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "common/process.hpp"

namespace tesmors::test {

namespace fs = std::filesystem;

TestHttpsServer::TestHttpsServer(const fs::path& dir) : cert_(dir / "server-cert.pem"), key_(dir / "server-key.pem") {
    fs::create_directories(dir);
    std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test
    auto gen =
        tesmors::run_process("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                         "-nodes", "-keyout", key_.string(), "-out", cert_.string(), "-days", "2",
                                         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    if (!gen || !gen->success())
        throw std::runtime_error("openssl req failed: " + (gen ? gen->err : gen.error().message()));

    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_file(ctx, cert_.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key_.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("SSL_CTX set-up failed");
    ctx_ = ctx;

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back into port_.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
    // The destructor writes to this pipe to wake poll in `loop` and in `send_stream`.
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { loop(); });
}

TestHttpsServer::~TestHttpsServer() {
    // The wake-up and the join come before any close, so the thread never polls a descriptor that
    // has already been closed.
    char c = 'x';
    (void)!::write(stop_pipe_[1], &c, 1);
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TestHttpsServer::serve(const std::string& path, std::string body, int status) {
    std::lock_guard lock(mutex_);
    routes_[path] = {status, std::move(body)};
}

void TestHttpsServer::serve_stream(const std::string& path, Stream stream) {
    std::lock_guard lock(mutex_);
    streams_[path] = std::move(stream);
}

std::string TestHttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

int TestHttpsServer::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
}

void TestHttpsServer::loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        // A failed poll, such as one cut short by a signal, is simply retried.
        if (::poll(fds, 2, -1) < 0) continue;
        // The stop pipe wins even when a connection is waiting.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Connections are served in turn on this thread, so a slow client delays every later one.
        handle(fd);
        ::close(fd);
    }
}

void TestHttpsServer::handle(int fd) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {  // e.g. a client that does not trust the certificate
        SSL_free(ssl);
        ERR_clear_error();
        return;
    }
    std::string request;
    char buf[4096];
    // Reads stop at the end of the headers, at 64 KiB or when the client stops sending. Any body
    // is ignored.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
    }
    std::string path;
    // For "GET /ffmpeg.zip HTTP/1.1" the path is "/ffmpeg.zip", with any query kept. Other methods
    // leave the path empty, which is counted and answered 404.
    if (request.rfind("GET ", 0) == 0) {
        size_t end = request.find(' ', 4);
        path = request.substr(4, end == std::string::npos ? std::string::npos : end - 4);
    }
    int status = 404;
    std::string body = "not found";
    std::optional<Stream> stream;
    {
        std::lock_guard lock(mutex_);
        ++counts_[path];
        if (auto it = routes_.find(path); it != routes_.end()) std::tie(status, body) = it->second;
        // The Stream is copied so it can run outside the lock. If a path has both a stream and a
        // route, the stream is used.
        if (auto it = streams_.find(path); it != streams_.end()) stream = it->second;
    }
    if (stream) {
        send_stream(ssl, *stream);
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ERR_clear_error();
        return;
    }
    // Every status other than 200 gets the reason " Error". The content type is always
    // application/zip.
    std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                       "\r\nContent-Type: application/zip\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n";
    std::string reply = head + body;
    size_t sent = 0;
    while (sent < reply.size()) {
        // Writes go in pieces of at most 1 MiB so each length fits the int that SSL_write takes.
        int n = SSL_write(ssl, reply.data() + sent, static_cast<int>(std::min<size_t>(reply.size() - sent, 1 << 20)));
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ERR_clear_error();
}

}  // namespace tesmors::test

namespace tesmors::test {

void TestHttpsServer::send_stream(void* handle, const Stream& stream) {
    SSL* ssl = static_cast<SSL*>(handle);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    if (stream.length) head += "Content-Length: " + std::to_string(*stream.length) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (SSL_write(ssl, head.data(), static_cast<int>(head.size())) <= 0) return;
    for (std::size_t i = 0;; ++i) {
        // The pause also watches for the server's end, so an endless body cannot hold it up.
        pollfd stop{stop_pipe_[0], POLLIN, 0};
        // poll returns 0 when `pause` runs out. Anything else means the stop pipe is readable or
        // poll failed, and either one ends the body. A zero pause still checks the pipe without
        // waiting.
        if (::poll(&stop, 1, static_cast<int>(stream.pause.count())) != 0) return;
        const std::string piece = stream.piece(i);
        // An empty piece ends the body. Without a Content-Length the client sees the end only when
        // the connection closes.
        if (piece.empty()) return;
        if (SSL_write(ssl, piece.data(), static_cast<int>(piece.size())) <= 0) return;  // the client left
    }
}

}  // namespace tesmors::test
