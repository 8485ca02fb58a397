#pragma once
// A small HTTPS server on 127.0.0.1 for the FFmpeg download tests. Its certificate is a fresh
// self-signed one for IP 127.0.0.1, usable as the client's trusted CA file.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tesmors::test {

class TestHttpsServer {
public:
    // Keeps its key and certificate in `dir`.
    explicit TestHttpsServer(const std::filesystem::path& dir);
    ~TestHttpsServer();
    TestHttpsServer(const TestHttpsServer&) = delete;
    TestHttpsServer& operator=(const TestHttpsServer&) = delete;

    // Answers GET `path` with `body` and `status` from now on; other paths get 404.
    void serve(const std::string& path, std::string body, int status = 200);
    // A body made while it is sent: `piece(i)` for i = 0, 1, ... until it answers empty, with
    // `pause` before each piece. `length` is the Content-Length announced; without it the body
    // ends when the connection closes.
    struct Stream {
        std::function<std::string(std::size_t)> piece;
        std::chrono::milliseconds pause{0};
        std::optional<std::uint64_t> length;
    };
    void serve_stream(const std::string& path, Stream stream);
    std::string url(const std::string& path) const;
    const std::filesystem::path& ca_file() const { return cert_; }
    // GET requests received for `path`.
    int requests(const std::string& path) const;

private:
    void loop();
    void handle(int fd);
    void send_stream(void* ssl, const Stream& stream);

    std::filesystem::path cert_, key_;
    void* ctx_ = nullptr;  // SSL_CTX
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<int, std::string>> routes_;
    std::map<std::string, Stream> streams_;
    std::map<std::string, int> counts_;
    std::thread thread_;
};

}  // namespace tesmors::test
