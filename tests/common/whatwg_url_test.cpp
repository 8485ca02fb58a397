// URL parsing and serialisation against the text forms a browser's URL parser gives.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/whatwg_url.hpp"

using namespace std::string_literals;

namespace {

struct Case {
    std::string input;
    std::optional<std::string> href;
};

// Expected values as `new URL(input).href` gives them (null: the URL does not parse).
const Case kCases[] = {
    {"tesmors://auth/callback#id_token=abc.def&state=1"s, "tesmors://auth/callback#id_token=abc.def&state=1"},
    {"TESMORS://Auth/Callback?code=1#x"s, "tesmors://Auth/Callback?code=1#x"},
    {"TeSmOrS://auth/gcal-callback?code=4/0A&state=xyz"s, "tesmors://auth/gcal-callback?code=4/0A&state=xyz"},
    {"tesmors://auth/apple-callback?code=c&id_token=t"s, "tesmors://auth/apple-callback?code=c&id_token=t"},
    {"tesmors://auth/callbackextra/more"s, "tesmors://auth/callbackextra/more"},
    {"tesmors://auth/other"s, "tesmors://auth/other"},
    {"tesmors:auth/callback"s, "tesmors:auth/callback"},
    {"tesmors:"s, "tesmors:"},
    {"tesmors://"s, "tesmors://"},
    {"tesmors:///x"s, "tesmors:///x"},
    {"tesmors://a b/c"s, std::nullopt},
    {"tesmors://host/a b/c?d e#f g"s, "tesmors://host/a%20b/c?d%20e#f%20g"},
    {"tesmors://host/é?é#é"s, "tesmors://host/%C3%A9?%C3%A9#%C3%A9"},
    {"tesmors://user:pa ss@host:0099/p"s, "tesmors://user:pa%20ss@host:99/p"},
    {"tesmors://[::1]:80/"s, "tesmors://[::1]:80/"},
    {"tesmors://HOST/%7e/./../x/.."s, "tesmors://HOST/"},
    {"tesmors://host/a/%2e%2E/b"s, "tesmors://host/b"},
    {"tesmors://h/?q=\"<>'`#\"<>`"s, "tesmors://h/?q=%22%3C%3E'`#%22%3C%3E%60"},
    {"tesmors://h:65536/"s, std::nullopt},
    {"tesmors://h:x/"s, std::nullopt},
    {"tesmors://@host/"s, "tesmors://host/"},
    {"tesmors://a@b@c/"s, "tesmors://a%40b@c/"},
    {"  tesmors://trim  "s, "tesmors://trim"},
    {"http://EXAMPLE.com:80/a/../b?x y#z"s, "http://example.com/b?x%20y#z"},
    {"https://example.com:443"s, "https://example.com/"},
    {"http://a/b\\c\\..\\d"s, "http://a/b/d"},
    {"http://1.2.3/"s, "http://1.2.0.3/"},
    {"http://0x7f.1/"s, "http://127.0.0.1/"},
    {"http://256.256.256.256/"s, std::nullopt},
    {"http://4294967295/"s, "http://255.255.255.255/"},
    {"http://4294967296/"s, std::nullopt},
    {"http://[1:0:0:0:0:0:0:2]/"s, "http://[1::2]/"},
    {"http://[1::2:0:0:3]/"s, "http://[1::2:0:0:3]/"},
    {"http://[::ffff:1.2.3.4]/"s, "http://[::ffff:102:304]/"},
    {"http://[::1.2.3.4.5]/"s, std::nullopt},
    {"http://exa mple.com/"s, std::nullopt},
    {"http://exa%41mple.com/"s, "http://exaample.com/"},
    {"http://bücher.de/"s, "http://xn--bcher-kva.de/"},
    {"http://xn--bcher-kva.de/"s, "http://xn--bcher-kva.de/"},
    {"http://faß.de/"s, "http://xn--fa-hia.de/"},
    {"http:"s, std::nullopt},
    {"http://"s, std::nullopt},
    {"http:///x"s, "http://x/"},
    {"http://user@/"s, std::nullopt},
    {"http://a:b@c:1/?'"s, "http://a:b@c:1/?%27"},
    {"file:///C:/x/../.."s, "file:///C:/"},
    {"file://localhost/etc/passwd"s, "file:///etc/passwd"},
    {"file:///etc/../../x"s, "file:///x"},
    {"file://host/share"s, "file://host/share"},
    {"file:c:\\foo"s, "file:///c:/foo"},
    {"file:///c|/d"s, "file:///c:/d"},
    {"mailto:someone@example.com?subject=hi there"s, "mailto:someone@example.com?subject=hi%20there"},
    {"tel:+1 555"s, "tel:+1 555"},
    {"javascript:alert(1)"s, "javascript:alert(1)"},
    {"data:text/plain,hello world"s, "data:text/plain,hello world"},
    {"not a url"s, std::nullopt},
    {"/relative/path"s, std::nullopt},
    {"//no/scheme"s, std::nullopt},
    {"1abc://x"s, std::nullopt},
    {"a+b-c.d://x"s, "a+b-c.d://x"},
    {"ftp://x:21/"s, "ftp://x/"},
    {"ws://x:80/"s, "ws://x/"},
    {"wss://x:443/a"s, "wss://x/a"},
    {"sc://ñ/"s, "sc://%C3%B1/"},
    {"sc://%/"s, "sc://%/"},
    {"sc://x/^`{}|"s, "sc://x/^%60%7B%7D|"},
    {"sc:/a/../b"s, "sc:/b"},
    {"a:/.//p"s, "a:/.//p"},
    {"x:a b?c"s, "x:a b?c"},
    {"tes\tmors://ta\nb/c"s, "tesmors://tab/c"},
    {"\x01"
     "tesmors://x\x1f"
     ""s,
     "tesmors://x"},
    {"tesmors://h/a\x00"
     "b"s,
     "tesmors://h/a%00b"},
    {"http://[::]/"s, "http://[::]/"},
    {"http://[0:0:1:0:0:0:0:1]/"s, "http://[0:0:1::1]/"},
    {"http://[1:2:3:4:5:6:7:8:9]/"s, std::nullopt},
    {"http://09/"s, std::nullopt},
    {"http://0x/"s, "http://0.0.0.0/"},
    {"http://1.2.3.4./"s, "http://1.2.3.4/"},
    {"http://1..2/"s, std::nullopt},
    {"sc://a:/"s, "sc://a/"},
    {"http://a:/"s, "http://a/"},
    {"tesmors://h#a#b c"s, "tesmors://h#a#b%20c"},
    // A NUL in a domain is refused, also when non-ASCII text follows or precedes it.
    {"https://evéil.com%00.good.com/path"s, std::nullopt},
    {"https://evil.com%00.göod.com/"s, std::nullopt},
    {"https://evé\x00il.com/"s, std::nullopt},
    {"https://a.com%00/"s, std::nullopt},
    {"https://evé%20il.com/"s, std::nullopt},
};

TEST(WhatwgUrl, ParsesAndSerialisesLikeTheBrowser) {
    for (const auto& c : kCases) {
        const auto u = tesmors::url::parse(c.input);
        if (!c.href) {
            EXPECT_FALSE(u.has_value()) << c.input << " -> " << (u ? u->href() : "");
            continue;
        }
        ASSERT_TRUE(u.has_value()) << c.input;
        EXPECT_EQ(u->href(), *c.href) << c.input;
    }
}

TEST(WhatwgUrl, ExposesSchemeHostAndParts) {
    const auto u = tesmors::url::parse("TESMORS://Auth/callback?code=1#token");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "tesmors");
    EXPECT_EQ(u->host.value_or("?"), "Auth");
    EXPECT_EQ(u->query.value_or("?"), "code=1");
    EXPECT_EQ(u->fragment.value_or("?"), "token");
    EXPECT_FALSE(u->special());
    const auto f = tesmors::url::parse("file:///tmp/x");
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->special());
    EXPECT_EQ(f->host.value_or("?"), "");
}

}  // namespace
