#pragma once
// The asset protocol for local files. WebKitGTK's media stack cannot read a custom scheme, so
// files are served by an HTTP server on the loopback address. Every URL carries a per-run token;
// a request with another Host header or without the token is refused.
//
// URL form: url_prefix() + percent-encoded absolute path, i.e.
//   http://127.0.0.1:<port>/<token>/<encodeURIComponent(path)>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace appshell {
class FileBody;
}

namespace appshell::asset_protocol {

// Media type of a file by its extension ("application/octet-stream" when unknown).
std::string mime_type_for(std::string_view path);

// Which absolute paths may be served.
struct Scope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    // `path` must be absolute; it is normalised first ("." and ".." resolved).
    bool admits(const std::filesystem::path& path) const;
};

// Any local program can connect, token or not, so what one connection may hold is bounded.
struct Limits {
    // Open connections at most; a new one beyond that replaces the longest-waiting idle one.
    std::size_t max_connections = 64;
    // From a connection's start or its last answer to the end of the next request head.
    std::chrono::milliseconds idle_timeout{30000};
    // For one piece of an answer to be taken by the reader.
    std::chrono::milliseconds write_timeout{60000};
};

class Server {
public:
    // Listens on 127.0.0.1 on a port the system picks; nullptr when that fails.
    static std::unique_ptr<Server> start(Scope scope, Limits limits = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const;
    const std::string& token() const;
    std::string origin() const;      // "http://127.0.0.1:<port>"
    std::string url_prefix() const;  // origin() + "/" + token() + "/"
    std::size_t open_connections() const;
    // Holds bytes for one GET by a page of `origin` (its Origin header) within a minute, and
    // returns the URL to fetch them from: a one-time name below the token, so no other local
    // program or page can read them. The answer admits that origin (CORS). nullopt when no
    // random source is available (`bytes` is then left as it was).
    std::optional<std::string> hold(std::string&& bytes, std::string origin);
    // The same for a file's bytes, read from its descriptor as the page takes them, so the page
    // need not wait for the whole file to be read first. The body learns at the end whether
    // they all went; one not fetched in time is dropped then, closing its file.
    std::optional<std::string> hold_file(std::shared_ptr<FileBody> file, std::string origin);

private:
    struct Impl;
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The process-wide server, started by the first call with that call's scope; later calls
// return the same server. Thread-safe. False when the server could not be started.
bool ensure_started(const std::vector<std::string>& allow, const std::vector<std::string>& deny);
// Empty until ensure_started has succeeded.
std::string origin();
std::string url_prefix();
// Server::hold and Server::hold_file on the process-wide server; nullopt when it is not running.
std::optional<std::string> hold(std::string&& bytes, std::string origin);
std::optional<std::string> hold_file(std::shared_ptr<FileBody> file, std::string origin);

}  // namespace appshell::asset_protocol
