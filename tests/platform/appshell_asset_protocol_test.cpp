// The loopback server behind the asset protocol: token, Host check, scope, ranges, media types.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/appshell/asset_protocol.hpp"

namespace {

namespace fs = std::filesystem;
namespace ap = appshell::asset_protocol;

struct Response {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<Response> parse_responses(const std::string& text) {
    std::vector<Response> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto end = text.find("\r\n\r\n", pos);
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
    for (;;) {
        const std::size_t n = s.read_some(asio::buffer(buf), ec);
        text.append(buf, n);
        if (ec) break;
    }
    return parse_responses(text);
}

std::string encode(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            out += char(c);
        else {
            char b[4];
            std::snprintf(b, sizeof b, "%%%02X", c);
            out += b;
        }
    }
    return out;
}

class AssetServer : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("tesmors-asset-" + std::to_string(::getpid()));
        fs::create_directories(root / "media");
        fs::create_directories(root / "denied");
        fs::create_directories(root / "media" / "sub");
        data.resize(100000);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = char((i * 7 + i / 251) & 0xff);
        std::ofstream(root / "media" / "meeting one.wav", std::ios::binary) << data;
        std::ofstream(root / "media" / "notes.m4a", std::ios::binary) << "m4a";
        std::ofstream(root / "media" / "empty.txt", std::ios::binary);
        std::ofstream(root / "denied" / "x.wav", std::ios::binary) << "no";
        std::ofstream(root / "outside.wav", std::ios::binary) << "no";
        fs::create_symlink(root / "outside.wav", root / "media" / "link.wav");
        server = ap::Server::start({{(root / "media").string() + "/**"}, {}});
        ASSERT_TRUE(server);
        host = "127.0.0.1:" + std::to_string(server->port());
    }
    void TearDown() override {
        server.reset();
        fs::remove_all(root);
    }

    std::string target(const fs::path& p) const { return "/" + server->token() + "/" + encode(p.string()); }

    Response get(const std::string& path, const std::string& extra = "", const std::string& method = "GET") {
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
    EXPECT_EQ(server->token().size(), 64u);
    auto r = get(target(root / "media" / "meeting one.wav"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-type"], "audio/wav");
    EXPECT_EQ(r.headers["accept-ranges"], "bytes");
    EXPECT_EQ(r.headers["content-length"], std::to_string(data.size()));
    EXPECT_EQ(r.body, data);
    EXPECT_EQ(get(target(root / "media" / "notes.m4a")).headers["content-type"], "audio/mp4");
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
        if (c.status == 206)
            EXPECT_EQ(r.headers["content-range"],
                      "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + std::to_string(n))
                << c.range;
    }
    EXPECT_EQ(get(target(root / "media" / "empty.txt"), "Range: bytes=0-\r\n").status, 416);
}

TEST_F(AssetServer, RefusesRequestsWithoutTokenOrWithAnotherHost) {
    const fs::path wav = root / "media" / "meeting one.wav";
    const std::string path = encode(wav.string());
    std::string wrong_token = server->token();
    wrong_token[0] = wrong_token[0] == 'a' ? 'b' : 'a';
    EXPECT_EQ(get("/" + path).status, 403);
    EXPECT_EQ(get("/" + wrong_token + "/" + path).status, 403);
    EXPECT_EQ(get("/" + server->token() + path).status, 403);  // no separator
    EXPECT_EQ(get("/" + server->token() + "/").status, 403);
    for (const std::string h :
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
    auto head = get(wav, "", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-length"], std::to_string(data.size()));
    EXPECT_EQ(get(wav, "", "POST").status, 405);
    // Two requests on one connection, then a third that closes it.
    const std::string one = "GET " + wav + " HTTP/1.1\r\nHost: " + host + "\r\nRange: bytes=10-19\r\n\r\n";
    const std::string last =
        "GET " + wav + " HTTP/1.1\r\nHost: " + host + "\r\nRange: bytes=-5\r\nConnection: close\r\n\r\n";
    auto rs = exchange(server->port(), one + one + last);
    ASSERT_EQ(rs.size(), 3u);
    EXPECT_EQ(rs[0].body, data.substr(10, 10));
    EXPECT_EQ(rs[1].body, data.substr(10, 10));
    EXPECT_EQ(rs[2].body, data.substr(data.size() - 5));
    EXPECT_EQ(rs[0].headers["connection"], "keep-alive");
    // Query and fragment take no part.
    EXPECT_EQ(get(wav + "?t=1").status, 200);
}

TEST(AssetProtocol, MediaTypes) {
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

TEST(AssetProtocol, ProcessWideServerStartsOnce) {
    EXPECT_TRUE(ap::origin().empty());
    ASSERT_TRUE(ap::ensure_started({"**"}, {}));
    const std::string prefix = ap::url_prefix();
    ASSERT_TRUE(ap::ensure_started({"/nothing"}, {}));
    EXPECT_EQ(ap::url_prefix(), prefix);
    EXPECT_EQ(prefix.rfind(ap::origin() + "/", 0), 0u);
}
