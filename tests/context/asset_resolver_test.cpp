// Serving rules of the app's scheme over the fixture export.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "context/asset_resolver.hpp"

namespace tesmors::testing {
// Both the resolver built below and the expected bytes in these tests come from this accessor, so
// each check compares what is served against the table's own decompressed entry.
const EmbeddedAssetTable& fixture_asset_table();
}

namespace {

using tesmors::EmbeddedAssetResolver;

// Three directives; the tests expect exactly these three back, with script-src extended by hashes
// and the kAssetHttpOriginSource entry in media-src replaced by the origin the resolver's callback
// returns, or dropped when that origin is empty.
const tesmors::CspMap kPolicy = {
    {"default-src", {"'self'"}},
    {"script-src", {"'self'", "https://assets.example.invalid"}},
    {"media-src", {"'self'", std::string(tesmors::kAssetHttpOriginSource)}},
};

// The lambda captures origin by value, so the resolver can ask for it on every resolve after this
// function returns; passing "" exercises the case where no media origin exists.
EmbeddedAssetResolver resolver(std::string origin = "http://127.0.0.1:4242") {
    return EmbeddedAssetResolver(tesmors::testing::fixture_asset_table(), kPolicy, [origin] { return origin; });
}

std::string content(const tesmors::EmbeddedAssetTable& t, std::string_view key) {
    auto b = t.get(key);
    // A key that is absent yields "<missing>" rather than empty bytes, so a served path with no
    // table entry cannot pass by matching an empty asset.
    return b ? std::string(b->begin(), b->end()) : std::string("<missing>");
}

// directive -> sources, from a header text
std::map<std::string, std::vector<std::string>> parse_policy(const std::string& header) {
    std::map<std::string, std::vector<std::string>> out;
    std::stringstream ss(header);
    std::string directive;
    // Splits at ';', takes the first word as the directive and each further word as a source;
    // blank segments such as the one after a trailing ';' are skipped. For "default-src 'self';
    // media-src 'self' x;" the result is {default-src: ['self'], media-src: ['self', x]}, and a
    // repeated directive appends to the same list.
    while (std::getline(ss, directive, ';')) {
        std::stringstream ds(directive);
        std::string name, src;
        ds >> name;
        if (name.empty()) continue;
        auto& list = out[name];
        while (ds >> src) list.push_back(src);
    }
    return out;
}

}  // namespace

TEST(AssetResolver, FallbacksEndAtTheEntryPage) {
    const auto& table = tesmors::testing::fixture_asset_table();
    const auto r = resolver();
    struct Case {
        std::string request, served;
    };
    // Routing rules traced by these cases: an empty path or "/" serves the entry page, a path
    // without extension gains ".html" after any trailing slash is dropped, percent escapes decode
    // with either hex case, and any path still unmatched falls back to /index.html rather than
    // /404.html.
    const std::vector<Case> cases = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index", "/index.html"},
        {"/tabs/settings", "/tabs/settings.html"},
        {"/tabs/settings/", "/tabs/settings.html"},
        {"/tabs/settings.html", "/tabs/settings.html"},
        {"/tabs/unknown", "/index.html"},
        {"/tabs/unknown/", "/index.html"},  // not the error page
        {"/does/not/exist.js", "/index.html"},
        {"/404", "/404.html"},
        {"/404.html", "/404.html"},
        {"/index.txt", "/index.txt"},
        {"/tabs/settings/__next.tabs.settings.txt", "/tabs/settings/__next.tabs.settings.txt"},
        {"/icons/caf%C3%A9%20menu.svg", "/icons/café menu.svg"},
        {"/icons/caf%c3%a9%20menu.svg", "/icons/café menu.svg"},
        {"/%69ndex.txt", "/index.txt"},
        {"/index.txt%", "/index.html"},  // a stray "%" is kept and matches nothing
    };
    for (const auto& c : cases) {
        const auto asset = r.resolve(c.request);
        // Every case here expects some asset, so the test stops at the first request that resolves
        // to nothing, naming it.
        ASSERT_TRUE(asset) << c.request;
        EXPECT_EQ(std::string(asset->bytes.begin(), asset->bytes.end()), content(table, c.served)) << c.request;
    }
}

TEST(AssetResolver, MediaTypeFollowsTheServedFile) {
    const auto r = resolver();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", "text/html"},
        {"/tabs/settings", "text/html"},
        {"/_next/static/chunks/webpack-1a2b.js", "text/javascript"},
        {"/_next/static/css/app.css", "text/css"},
        {"/index.txt", "text/plain"},
        {"/icons/caf%C3%A9%20menu.svg", "image/svg+xml"},
        {"/icons/tesmors.png", "image/png"},
        {"/_next/static/media/all-bytes.woff2", "font/woff2"},
    };
    for (const auto& [path, type] : cases) {
        const auto a = r.resolve(path);
        ASSERT_TRUE(a) << path;
        // Only the part before ';' is compared, so a parameter such as a charset suffix may or may
        // not be present.
        EXPECT_EQ(a->mime_type.substr(0, a->mime_type.find(';')), type) << path;
    }
}

TEST(AssetResolver, PagesCarryThePolicyWithGlobalAndPageHashes) {
    const auto& table = tesmors::testing::fixture_asset_table();
    const auto r = resolver();
    // Each page's script-src must be the configured sources in order, then every entry of
    // table.script_hashes(page) in its order, which places the global script hashes before the
    // page's own.
    for (const std::string page : {"/index.html", "/tabs/settings.html", "/404.html"}) {
        const auto a = r.resolve(page);
        ASSERT_TRUE(a && a->csp) << page;
        const auto policy = parse_policy(*a->csp);
        // Three directives means the resolver adds none beyond kPolicy.
        EXPECT_EQ(policy.size(), 3u);
        std::vector<std::string> expected = {"'self'", "https://assets.example.invalid"};
        for (const auto& h : table.script_hashes(page)) expected.emplace_back(h.source);
        EXPECT_EQ(policy.at("script-src"), expected) << page;
        EXPECT_EQ(policy.at("default-src"), std::vector<std::string>{"'self'"});
        EXPECT_EQ(policy.at("media-src"), (std::vector<std::string>{"'self'", "http://127.0.0.1:4242"}));
    }
    // The entry page served for an unknown route has the entry page's own hashes.
    EXPECT_EQ(r.resolve("/tabs/unknown")->csp, r.resolve("/index.html")->csp);
}

TEST(AssetResolver, OtherFilesCarryNoPolicy) {
    const auto r = resolver();
    // Only pages get a header; text, script and image files resolve with an empty csp.
    for (const char* path : {"/index.txt", "/_next/static/chunks/webpack-1a2b.js", "/icons/tesmors.png"})
        EXPECT_FALSE(r.resolve(path)->csp) << path;
}

TEST(AssetResolver, WithoutTheMediaServerItsOriginIsLeftOut) {
    // An empty origin from the callback leaves media-src with 'self' alone, and the
    // kAssetHttpOriginSource text must not appear anywhere in the header either.
    const auto a = resolver("").resolve("/");
    ASSERT_TRUE(a && a->csp);
    EXPECT_EQ(parse_policy(*a->csp).at("media-src"), std::vector<std::string>{"'self'"});
    EXPECT_EQ(a->csp->find(tesmors::kAssetHttpOriginSource), std::string::npos);
}

TEST(AssetResolver, NoPolicyConfiguredMeansNoHeader) {
    // An empty policy map with a null origin callback: pages still resolve, but carry no header.
    EmbeddedAssetResolver r(tesmors::testing::fixture_asset_table(), {}, nullptr);
    EXPECT_FALSE(r.resolve("/")->csp);
}
