// The loopback server behind the asset protocol: token, Host check, scope, ranges, media types,
// and what other local programs' connections may hold.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <asio.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/appshell/app.hpp"
#include "platform/appshell/asset_protocol.hpp"

namespace {

namespace fs = std::filesystem;
namespace ap = appshell::asset_protocol;

struct Response {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

// The unsigned char cast keeps tolower defined for bytes above 127.
std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Splits the bytes read from one connection into its HTTP responses. The status is the three
// digits after 'HTTP/1.1 ', at characters 9 to 11. Header values start two characters after the
// colon. Each body is as long as Content-Length says, or empty without one. substr stops at the
// end of the text, so a HEAD answer or a cut-off body yields a shorter body, and the loop then
// ends.
std::vector<Response> parse_responses(const std::string& text) {
    std::vector<Response> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto end = text.find("\r\n\r\n", pos);
        // An unfinished head ends the parse; the responses read before it are kept.
        if (end == std::string::npos) break;
        Response r;
        std::istringstream head(text.substr(pos, end - pos));
        std::string line;
        std::getline(head, line);
        r.status = std::stoi(line.substr(9, 3));
        while (std::getline(head, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const auto c = line.find(':');
            if (c != std::string::npos) r.headers[lower(line.substr(0, c))] = line.substr(c + 2);
        }
        const std::size_t len = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
        r.body = text.substr(end + 4, len);
        pos = end + 4 + len;
        out.push_back(std::move(r));
    }
    return out;
}

// Sends raw request text and reads until the server closes the connection.
std::vector<Response> exchange(std::uint16_t port, const std::string& request) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    asio::write(s, asio::buffer(request));
    std::string text;
    std::error_code ec;
    char buf[65536];
    // read_some can return bytes together with an error such as end of file, so they are appended
    // before the error ends the loop.
    for (;;) {
        const std::size_t n = s.read_some(asio::buffer(buf), ec);
        text.append(buf, n);
        if (ec) break;
    }
    return parse_responses(text);
}

// Percent-encodes everything but letters, digits and - _ . ~, slashes included. So /tmp/a b
// becomes %2Ftmp%2Fa%20b, a single segment after the token.
std::string encode(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            out += char(c);
        else {
            char b[4];
            // Four bytes hold the percent sign, two hex digits and the terminating NUL.
            std::snprintf(b, sizeof b, "%%%02X", c);
            out += b;
        }
    }
    return out;
}

// Each test gets a fresh tree under the temp folder and a server whose scope is everything below
// root/media. denied/ and outside.wav lie outside it. media/link.wav is a symlink to outside.wav.
class AssetServer : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("tesmors-asset-" + std::to_string(::getpid()));
        fs::create_directories(root / "media");
        fs::create_directories(root / "denied");
        fs::create_directories(root / "media" / "sub");
        data.resize(100000);
        // The bytes vary with position, so a range served from a wrong offset shows up as a
        // different body.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = char((i * 7 + i / 251) & 0xff);
        std::ofstream(root / "media" / "meeting one.wav", std::ios::binary) << data;
        std::ofstream(root / "media" / "notes.m4a", std::ios::binary) << "m4a";
        std::ofstream(root / "media" / "empty.txt", std::ios::binary);
        std::ofstream(root / "denied" / "x.wav", std::ios::binary) << "no";
        std::ofstream(root / "outside.wav", std::ios::binary) << "no";
        fs::create_symlink(root / "outside.wav", root / "media" / "link.wav");
        // `host` is the one Host value the server accepts; localhost, or a missing port, is
        // refused.
        server = ap::Server::start({{(root / "media").string() + "/**"}, {}});
        ASSERT_TRUE(server);
        host = "127.0.0.1:" + std::to_string(server->port());
    }
    void TearDown() override {
        // The server is stopped first, so nothing is served from the files while they are removed.
        server.reset();
        fs::remove_all(root);
    }

    void restart(ap::Limits limits) {
        server.reset();
        server = ap::Server::start({{(root / "media").string() + "/**"}, {}}, limits);
        ASSERT_TRUE(server);
        // The port can differ after a restart, so the Host value is rebuilt.
        host = "127.0.0.1:" + std::to_string(server->port());
    }

    // The request path is /<token>/ followed by the whole absolute path, percent-encoded.
    std::string target(const fs::path& p) const { return "/" + server->token() + "/" + encode(p.string()); }

    Response get(const std::string& path, const std::string& extra = "", const std::string& method = "GET") {
        // Connection: close makes the server end the connection after its answer, and that end is
        // what exchange waits for.
        auto rs = exchange(server->port(), method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra +
                                               "Connection: close\r\n\r\n");
        EXPECT_EQ(rs.size(), 1u);
        return rs.empty() ? Response{} : rs[0];
    }

    fs::path root;
    std::string data;
    std::unique_ptr<ap::Server> server;
    std::string host;
};

}  // namespace

TEST_F(AssetServer, UrlFormAndWholeFile) {
    EXPECT_EQ(server->origin(), "http://127.0.0.1:" + std::to_string(server->port()));
    EXPECT_EQ(server->url_prefix(), server->origin() + "/" + server->token() + "/");
    // The token is 64 characters and sits between the origin and the encoded path.
    EXPECT_EQ(server->token().size(), 64u);
    auto r = get(target(root / "media" / "meeting one.wav"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-type"], "audio/wav");
    EXPECT_EQ(r.headers["accept-ranges"], "bytes");
    EXPECT_EQ(r.headers["content-length"], std::to_string(data.size()));
    EXPECT_EQ(r.body, data);
    EXPECT_EQ(get(target(root / "media" / "notes.m4a")).headers["content-type"], "audio/mp4");
    // A zero-length file is a plain 200, though any range on it is refused, as the range test
    // shows.
    EXPECT_EQ(get(target(root / "media" / "empty.txt")).status, 200);
}

TEST_F(AssetServer, RangeRequests) {
    const auto wav = target(root / "media" / "meeting one.wav");
    const std::uint64_t n = data.size();
    struct Case {
        std::string range;
        int status;
        std::uint64_t first = 0, last = 0;
    };
    const std::vector<Case> cases = {
        {"bytes=0-99", 206, 0, 99},
        {"bytes=500-", 206, 500, n - 1},
        {"bytes=-1000", 206, n - 1000, n - 1},
        {"bytes=99990-200000", 206, 99990, n - 1},
        {"bytes=-999999", 206, 0, n - 1},
        {"bytes=0-0", 206, 0, 0},
        {"bytes=100000-", 416},
        {"bytes=-0", 416},
        {"bytes=0-1,5-6", 200, 0, n - 1},  // several ranges: the whole file
        {"bytes=9-3", 200, 0, n - 1},      // malformed: ignored
        {"items=0-5", 200, 0, n - 1},
    };
    for (const auto& c : cases) {
        auto r = get(wav, "Range: " + c.range + "\r\n");
        ASSERT_EQ(r.status, c.status) << c.range;
        if (c.status == 416) {
            EXPECT_EQ(r.headers["content-range"], "bytes */" + std::to_string(n)) << c.range;
            continue;
        }
        EXPECT_EQ(r.body, data.substr(c.first, c.last - c.first + 1)) << c.range;
        if (c.status == 206) {
            EXPECT_EQ(r.headers["content-range"],
                      "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + std::to_string(n))
                << c.range;
        }
    }
    // An empty file has no byte 0, so even bytes=0- is a 416.
    EXPECT_EQ(get(target(root / "media" / "empty.txt"), "Range: bytes=0-\r\n").status, 416);
}

TEST_F(AssetServer, RefusesRequestsWithoutTokenOrWithAnotherHost) {
    const fs::path wav = root / "media" / "meeting one.wav";
    const std::string path = encode(wav.string());
    std::string wrong_token = server->token();
    // Swapping the first character for a or b gives a different token of the same length.
    wrong_token[0] = wrong_token[0] == 'a' ? 'b' : 'a';
    EXPECT_EQ(get("/" + path).status, 403);
    EXPECT_EQ(get("/" + wrong_token + "/" + path).status, 403);
    EXPECT_EQ(get("/" + server->token() + path).status, 403);  // no separator
    EXPECT_EQ(get("/" + server->token() + "/").status, 403);
    for (const std::string& h :
         {"localhost:" + std::to_string(server->port()), std::string("127.0.0.1"), std::string("evil.example:80"),
          "127.0.0.1:" + std::to_string(server->port()) + ".evil"}) {
        auto rs = exchange(server->port(),
                           "GET " + target(wav) + " HTTP/1.1\r\nHost: " + h + "\r\nConnection: close\r\n\r\n");
        ASSERT_EQ(rs.size(), 1u);
        EXPECT_EQ(rs[0].status, 403) << h;
        EXPECT_TRUE(rs[0].body.empty());
    }
    const auto no_host = exchange(server->port(), "GET " + target(wav) + " HTTP/1.0\r\n\r\n");
    ASSERT_EQ(no_host.size(), 1u);
    EXPECT_EQ(no_host[0].status, 403);
    const auto two_hosts = exchange(
        server->port(), "GET " + target(wav) + " HTTP/1.1\r\nHost: " + host + "\r\nHost: evil.example\r\n\r\n");
    ASSERT_EQ(two_hosts.size(), 1u);
    EXPECT_EQ(two_hosts[0].status, 400);
}

// A path inside the scope that does not exist, or that is a folder, gets 404. A path that leads
// out gets 403, and the check is made on where the path leads: a .. step that climbs out and a
// symlink in media that points outside both count. A relative path is 403. A broken escape such as
// %2, or an encoded NUL, is 404.
TEST_F(AssetServer, ServesOnlyFilesWithinTheScope) {
    struct Case {
        std::string target;
        int status;
    };
    const std::string t = "/" + server->token() + "/";
    const std::vector<Case> cases = {
        {target(root / "denied" / "x.wav"), 403},
        {target(root / "outside.wav"), 403},
        {target(root / "media" / ".." / "outside.wav"), 403},
        {target(root / "media" / "link.wav"), 403},  // a link that leads out
        {target(root / "media" / "missing.wav"), 404},
        {target(root / "media" / "sub"), 404},  // a folder
        {t + encode("media/notes.m4a"), 403},   // relative
        {t + "%2", 404},
        {t + encode((root / "media" / "notes.m4a").string()) + "%00", 404},
    };
    for (const auto& c : cases) EXPECT_EQ(get(c.target).status, c.status) << c.target;
}

TEST_F(AssetServer, MethodsAndKeepAlive) {
    const auto wav = target(root / "media" / "meeting one.wav");
    // HEAD gives the full file's Content-Length with no body, and POST gets 405.
    auto head = get(wav, "", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-length"], std::to_string(data.size()));
    EXPECT_EQ(get(wav, "", "POST").status, 405);
    // Two requests on one connection, then a third that closes it.
    const std::string one = "GET " + wav + " HTTP/1.1\r\nHost: " + host + "\r\nRange: bytes=10-19\r\n\r\n";
    const std::string last =
        "GET " + wav + " HTTP/1.1\r\nHost: " + host + "\r\nRange: bytes=-5\r\nConnection: close\r\n\r\n";
    // The three pipelined requests go out in one write and are answered in order. The first answer
    // carries Connection: keep-alive.
    auto rs = exchange(server->port(), one + one + last);
    ASSERT_EQ(rs.size(), 3u);
    EXPECT_EQ(rs[0].body, data.substr(10, 10));
    EXPECT_EQ(rs[1].body, data.substr(10, 10));
    EXPECT_EQ(rs[2].body, data.substr(data.size() - 5));
    EXPECT_EQ(rs[0].headers["connection"], "keep-alive");
    // Query and fragment take no part.
    EXPECT_EQ(get(wav + "?t=1").status, 200);
}

// A held body: one GET, only with the origin it was held for, no other method; then gone.
TEST_F(AssetServer, HeldBodiesGoOnceToTheirOrigin) {
    // The hold's URL lies under url_prefix plus held/, and the path sent is that URL without the
    // origin. A wrong Origin or none gets 403, HEAD from the right origin gets 405, and after the
    // one fetch the URL gets 404.
    const std::string origin = "appshell://localhost";
    std::string bytes(3 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 31 + i / 4099);
    const auto url = server->hold(std::string(bytes), origin);
    ASSERT_TRUE(url);
    ASSERT_EQ(url->rfind(server->url_prefix() + "held/", 0), 0u) << *url;
    const std::string target = url->substr(server->origin().size());
    EXPECT_EQ(get(target).status, 403);                                       // no Origin
    EXPECT_EQ(get(target, "Origin: http://127.0.0.1:8888\r\n").status, 403);  // another page
    EXPECT_EQ(get(target, "Origin: " + origin + "\r\n", "HEAD").status, 405);
    std::string wrong_token = server->token();
    wrong_token[0] = wrong_token[0] == 'a' ? 'b' : 'a';
    // target is /<token>/held/…, and both tokens have the same length. Cutting 1 + that length
    // therefore keeps /held/…, and the altered token goes in front.
    EXPECT_EQ(get("/" + wrong_token + target.substr(1 + wrong_token.size()), "Origin: " + origin + "\r\n").status, 403);
    // Still there for its page after all that.
    auto r = get(target, "Origin: " + origin + "\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-type"], "application/octet-stream");
    EXPECT_EQ(r.headers["access-control-allow-origin"], origin);
    EXPECT_EQ(r.headers["content-length"], std::to_string(bytes.size()));
    EXPECT_TRUE(r.body == bytes);
    EXPECT_EQ(get(target, "Origin: " + origin + "\r\n").status, 404);  // once only

    const auto empty = server->hold(std::string(), origin);
    ASSERT_TRUE(empty);
    r = get(empty->substr(server->origin().size()), "Origin: " + origin + "\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-length"], "0");
    // Each hold has a name of its own.
    EXPECT_NE(*server->hold("a", origin), *server->hold("a", origin));
}

// A held file goes as a held body does, read from its own descriptor; its body learns whether
// the page got it all, and its descriptor is closed either way.
TEST_F(AssetServer, HeldFilesGoFromTheirDescriptorAndReportTheEnd) {
    // FileBody takes the descriptor, the length to announce and a callback that is told whether
    // that whole length was sent. In the shrank case the file is cut to half after the hold is
    // made. The server still announces the full length, runs out of bytes partway, and the client
    // sees a shorter body, because parse_responses stops at the end of the text.
    const std::string origin = "appshell://localhost";
    std::string bytes(5 * 1024 * 1024 + 3, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 29 + i / 4093);
    const fs::path file = root / "denied" / "meeting.m4a";  // outside the scope: the hold is what admits it
    struct Case {
        const char* name;
        std::size_t truncate_to;  // before the fetch; bytes.size() leaves the file whole
        bool complete;
    };
    const Case cases[] = {{"whole", bytes.size(), true}, {"shrank", bytes.size() / 2, false}, {"empty", 0, true}};
    for (const auto& c : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << (c.truncate_to == 0 ? std::string() : bytes);
        const std::string want = c.truncate_to == 0 ? std::string() : bytes;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::vector<bool> ends;
        // The callback may run on another thread than the test's, so `ends` is guarded by `m`.
        std::mutex m;
        const auto url = server->hold_file(std::make_shared<appshell::FileBody>(fd, want.size(),
                                                                                [&](bool complete) {
                                                                                    std::lock_guard lock(m);
                                                                                    ends.push_back(complete);
                                                                                }),
                                           origin);
        ASSERT_TRUE(url) << c.name;
        if (c.truncate_to != want.size()) fs::resize_file(file, c.truncate_to);
        const std::string target = url->substr(server->origin().size());
        EXPECT_EQ(get(target, "Origin: http://127.0.0.1:8888\r\n").status, 403) << c.name;
        const auto r = get(target, "Origin: " + origin + "\r\n");
        EXPECT_EQ(r.status, 200) << c.name;
        EXPECT_EQ(r.headers.at("access-control-allow-origin"), origin) << c.name;
        EXPECT_EQ(r.headers.at("content-length"), std::to_string(want.size())) << c.name;
        if (c.complete)
            EXPECT_TRUE(r.body == want) << c.name;
        else
            EXPECT_LT(r.body.size(), want.size()) << c.name;  // cut off: the length cannot be met
        EXPECT_EQ(get(target, "Origin: " + origin + "\r\n").status, 404) << c.name;
        // The connection's end is the server's to see; give it a moment.
        for (int i = 0; i < 200 && ::fcntl(fd, F_GETFD) != -1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // fcntl with F_GETFD returns -1 once the number is closed; the loop above waits up to 200
        // × 10 ms = 2 s for that. Exactly one callback is expected per case.
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << c.name << ": the descriptor is still open";
        std::lock_guard lock(m);
        EXPECT_EQ(ends, std::vector<bool>{c.complete}) << c.name;
    }
}

// A reader that goes away in the middle of a held file costs that transfer only: the server
// (and this process: no SIGPIPE) goes on, and the body learns it was not all taken.
TEST_F(AssetServer, AReaderGoneMidFileLeavesTheServerRunning) {
    const fs::path file = root / "denied" / "long.m4a";
    // 32 MiB is far more than the first 64 KiB read takes, so the transfer is still running when
    // the socket goes.
    std::ofstream(file, std::ios::binary) << std::string(32 * 1024 * 1024, 'x');
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // -1 until the callback runs, then 0 or 1 from the bool it receives.
    std::atomic<int> end{-1};
    const auto url = server->hold_file(
        std::make_shared<appshell::FileBody>(fd, fs::file_size(file), [&](bool complete) { end = complete; }),
        "appshell://localhost");
    ASSERT_TRUE(url);
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server->port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string req = "GET " + url->substr(server->origin().size()) + " HTTP/1.1\r\nHost: " + host +
                            "\r\nOrigin: appshell://localhost\r\n\r\n";
    ASSERT_EQ(::write(s, req.data(), req.size()), ssize_t(req.size()));
    char buf[65536];
    ASSERT_GT(::read(s, buf, sizeof buf), 0);
    const linger reset{1, 0};  // gone at once, with a reset
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(s);
    // This waits up to 500 × 10 ms = 5 s for the transfer to be reported as incomplete. The
    // request after it shows that the server still answers.
    for (int i = 0; i < 500 && end == -1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(end, 0);
    EXPECT_EQ(get(target(root / "media" / "notes.m4a")).status, 200);
}

// A held file never fetched tells its body so when it is dropped.
TEST_F(AssetServer, HeldFilesNeverFetchedEndIncomplete) {
    const int fd = ::open((root / "media" / "notes.m4a").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::optional<bool> end;
    ASSERT_TRUE(server->hold_file(std::make_shared<appshell::FileBody>(fd, 3, [&](bool complete) { end = complete; }),
                                  "appshell://localhost"));
    // Dropping the server drops the unfetched hold: the callback has received false and the
    // descriptor is closed by the time reset returns.
    server.reset();
    EXPECT_EQ(end, std::optional<bool>(false));
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

namespace {

// The process's soft limit on open files, lowered for one test.
class SoftFileLimit {
public:
    // The soft limit cannot exceed the hard one, so the request is capped at rlim_max. The
    // destructor restores both values saved here.
    explicit SoftFileLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = std::min(soft, saved_.rlim_max);
        ok_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    ~SoftFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

// Counts this process's open descriptors through the Linux /proc/self/fd listing.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// CPU time of the whole process, all threads included, so a busy server thread shows up even while
// the test sleeps.
double cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Polls every 20 ms until `done` holds or `limit` passes; false means it ran out of time.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Another local program: a child process that holds `count` idle connections to the port until
// it is dropped. Only system calls run in the child.
class IdleClients {
public:
    // The connections are held by a child process, so their descriptors count against its limits,
    // not this one's. fork copies the parent's possibly lowered limit, so the child first raises
    // its soft limit to the hard one. It reports 'y' only if every socket connected, then blocks
    // reading `hold`. The parent waits up to 60 s for that report.
    IdleClients(std::uint16_t port, int count) {
        int ready[2], hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            rlimit lim{};
            ::getrlimit(RLIMIT_NOFILE, &lim);
            lim.rlim_cur = lim.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &lim);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            char made = 'y';
            for (int i = 0; i < count; ++i) {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                // The sockets are never closed here; they stay open until the child exits.
                if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) made = 'n';
            }
            (void)!::write(ready[1], &made, 1);
            char c;
            (void)!::read(hold[0], &c, 1);  // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        // Each side closes the pipe ends it does not use. The child's read on `hold` can only see
        // end of file once every write end is closed, and the parent's copy, closed in the
        // destructor, is the last.
        hold_ = hold[1];
        pollfd p{ready[0], POLLIN, 0};
        char made = 'n';
        if (::poll(&p, 1, 60000) == 1 && ::read(ready[0], &made, 1) == 1) connected_ = made == 'y';
        ::close(ready[0]);
    }
    ~IdleClients() {
        if (hold_ >= 0) ::close(hold_);
        // Closing `hold_` makes the child's read return and the child exit; waitpid then reaps it.
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool connected() const { return connected_; }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    bool connected_ = false;
};

// Reads until the server closes the connection (true) or `limit` passes (false).
bool closed_by_server(asio::ip::tcp::socket& s, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    while (std::chrono::steady_clock::now() < end) {
        // Polls in 50 ms steps so the deadline is checked even when nothing arrives. Data read is
        // dropped, and any read error, end of file included, counts as closed.
        pollfd p{s.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        std::error_code ec;
        s.read_some(asio::buffer(buf), ec);
        if (ec) return true;
    }
    return false;
}

}  // namespace

// The soft limit is 1024 and there are 1100 idle connections. The server must settle at exactly
// its default max_connections and use under 0.3 s of CPU in an idle second. It must also still
// serve a range and leave room for this process to open 200 more files.
TEST_F(AssetServer, ManyIdleConnectionsLeaveTheServerAndTheProcessUsable) {
    // The common soft limit, with more idle connections than it allows.
    SoftFileLimit limit(1024);
    ASSERT_TRUE(limit.ok());
    // Restarted, so the server runs under the lowered limit.
    restart({});
    IdleClients others(server->port(), 1100);
    ASSERT_TRUE(others.connected());
    // The server keeps no more than its bound: the kernel holds the rest, not this process.
    EXPECT_TRUE(eventually([&] { return server->open_connections() == ap::Limits{}.max_connections; }))
        << server->open_connections();
    const double before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(cpu_seconds() - before, 0.3) << "the server is busy while nothing happens";

    // The app's own media and its other files still work.
    auto r = get(target(root / "media" / "meeting one.wav"), "Range: bytes=0-99\r\n");
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, data.substr(0, 100));
    std::vector<int> files;
    for (int i = 0; i < 200; ++i) files.push_back(::open((root / "media" / "notes.m4a").c_str(), O_RDONLY));
    for (int fd : files) {
        EXPECT_GE(fd, 0) << "out of descriptors";
        if (fd >= 0) ::close(fd);
    }
    EXPECT_LE(server->open_connections(), ap::Limits{}.max_connections);
}

TEST_F(AssetServer, OutOfDescriptorsTheServerNeitherSpinsNorStops) {
    // No bound of its own in the way: the process runs out of descriptors first. The client's
    // socket is made beforehand, as there is no descriptor left for it afterwards.
    restart({.max_connections = 100000});
    asio::io_context io;
    asio::ip::tcp::socket client(io);
    client.open(asio::ip::tcp::v4());
    std::string text;
    {
        SoftFileLimit limit(open_descriptors() + 40);
        ASSERT_TRUE(limit.ok());
        IdleClients others(server->port(), 300);
        ASSERT_TRUE(others.connected());
        // Gives the server time to take what connections it can before CPU is measured.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double before = cpu_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_LT(cpu_seconds() - before, 0.3) << "the accept loop spins";

        client.connect({asio::ip::make_address_v4("127.0.0.1"), server->port()});
        asio::write(client, asio::buffer("GET " + target(root / "media" / "notes.m4a") + " HTTP/1.1\r\nHost: " +
                                         host + "\r\nConnection: close\r\n\r\n"));
        std::error_code ec;
        char buf[4096];
        while (!ec) text.append(buf, client.read_some(asio::buffer(buf), ec));
    }
    // Read once the descriptors are back: the sanitizer's type check opens a pipe, and a stream
    // made while none is free is reported as a bad object.
    const auto rs = parse_responses(text);
    ASSERT_EQ(rs.size(), 1u) << text;
    EXPECT_EQ(rs[0].status, 200);
    EXPECT_EQ(rs[0].body, "m4a");
}

TEST_F(AssetServer, IdleAndStalledConnectionsAreClosed) {
    // With 300 ms idle and write timeouts, three connections must all be closed by the server
    // within 10 s. One sends nothing, one sends half a request line, and one is kept alive after
    // its answer.
    restart({.idle_timeout = std::chrono::milliseconds(300), .write_timeout = std::chrono::milliseconds(300)});
    asio::io_context io;
    const asio::ip::tcp::endpoint ep{asio::ip::make_address_v4("127.0.0.1"), server->port()};
    asio::ip::tcp::socket silent(io), partial(io), kept(io);
    silent.connect(ep);
    partial.connect(ep);
    asio::write(partial, asio::buffer(std::string("GET / HT")));
    kept.connect(ep);
    const auto wav = target(root / "media" / "notes.m4a");
    asio::write(kept, asio::buffer("GET " + wav + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    EXPECT_TRUE(closed_by_server(silent));
    EXPECT_TRUE(closed_by_server(partial)) << "a request head that never ends";
    EXPECT_TRUE(closed_by_server(kept)) << "a kept-alive connection with no next request";

    // A reader that stops reading: the answer's writes stall and the connection is given up.
    { std::ofstream big(root / "media" / "big.wav", std::ios::binary); }
    // Resizing an empty file makes it 256 MiB without writing the bytes.
    fs::resize_file(root / "media" / "big.wav", 256u << 20);
    asio::ip::tcp::socket stalled(io);
    stalled.open(asio::ip::tcp::v4());
    // A 4096-byte receive buffer, set before connect, keeps the client from taking in much of the
    // answer, so the server's writes soon stall.
    stalled.set_option(asio::socket_base::receive_buffer_size(4096));
    stalled.connect(ep);
    asio::write(stalled,
                asio::buffer("GET " + target(root / "media" / "big.wav") + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    // First the request must be taken: one open connection, since the earlier three are closed.
    // Then the write timeout must bring the count to 0.
    ASSERT_TRUE(eventually([&] { return server->open_connections() == 1; })) << "the request was not taken";
    EXPECT_TRUE(eventually([&] { return server->open_connections() == 0; })) << server->open_connections();
    std::size_t received = 0;
    std::error_code ec;
    char buf[65536];
    while (!ec) received += stalled.read_some(asio::buffer(buf), ec);
    // Draining after the close shows the server gave up well short of 256 MiB.
    EXPECT_LT(received, std::size_t(256u << 20));
}

TEST(AssetProtocol, MediaTypes) {
    // The type follows the last extension, with case ignored. x.tar.gz, a name that starts with a
    // dot, and a name whose only dot is in a folder all give application/octet-stream.
    const std::vector<std::pair<std::string, std::string>> types = {
        {"/a/b.wav", "audio/wav"},
        {"/a/B.M4A", "audio/mp4"},
        {"/a/c.mp3", "audio/mpeg"},
        {"/a/x.tar.gz", "application/octet-stream"},
        {"/a/.hidden", "application/octet-stream"},
        {"/a.b/noext", "application/octet-stream"},
        {"/x/index.html", "text/html; charset=utf-8"},
    };
    for (const auto& [p, t] : types) EXPECT_EQ(ap::mime_type_for(p), t) << p;
}

// origin() is empty until the first ensure_started in this process. A later call with another
// scope still succeeds and keeps the same prefix, which starts with origin() and a slash.
TEST(AssetProtocol, ProcessWideServerStartsOnce) {
    EXPECT_TRUE(ap::origin().empty());
    ASSERT_TRUE(ap::ensure_started({"**"}, {}));
    const std::string prefix = ap::url_prefix();
    ASSERT_TRUE(ap::ensure_started({"/nothing"}, {}));
    EXPECT_EQ(ap::url_prefix(), prefix);
    EXPECT_EQ(prefix.rfind(ap::origin() + "/", 0), 0u);
}
