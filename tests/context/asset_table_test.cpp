// The generated tables over the fixture export, and the table embedded in the program.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "context/asset_table.hpp"

namespace tesmors::testing {
const EmbeddedAssetTable& fixture_asset_table();
}

namespace {

namespace fs = std::filesystem;
using tesmors::EmbeddedAssetTable;

// TESMORS_SOURCE_DIR comes from the build; the folder under it holds the export the fixture table
// is compared against file by file below.
const fs::path kFixture = fs::path(TESMORS_SOURCE_DIR) / "tests/context/fixtures/export";
// Expected per-page entry for each script element that names a file, as the case comments in the
// page-list test mark them.
const std::string kEmptyHash = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    // Moving the stream out gives its buffer as the string without a further copy.
    return std::move(ss).str();
}

std::map<std::string, fs::path> export_files(const fs::path& root) {
    std::map<std::string, fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out["/" + e.path().lexically_relative(root).generic_string()] = e.path();
    return out;
}

std::string sha256_source(std::string_view data) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
    unsigned char b64[64];
    // SHA-256 gives 32 bytes, which base64 encodes to 44 characters with padding, well inside the
    // 64-byte buffer; n is that length without the terminating NUL that EVP_EncodeBlock writes.
    const int n = EVP_EncodeBlock(b64, d, SHA256_DIGEST_LENGTH);
    // Wraps the digest in the CSP hash-source form, single quotes included, so it compares
    // directly with CspHash::source.
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), std::size_t(n)) + "'";
}

std::string as_string(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::vector<std::string> sources(const std::vector<tesmors::CspHash>& hs) {
    std::vector<std::string> out;
    for (const auto& h : hs) out.emplace_back(h.source);
    return out;
}

// Every file is stored under its path and comes back byte for byte.
void expect_table_matches_folder(const EmbeddedAssetTable& table, const fs::path& root) {
    const auto files = export_files(root);
    ASSERT_FALSE(files.empty());
    // Equal counts plus a successful lookup of every file's key mean the table holds neither extra
    // nor missing entries.
    EXPECT_EQ(table.iterate().size(), files.size());
    for (const auto& [key, path] : files) {
        const auto bytes = table.get(key);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(as_string(*bytes), read(path)) << key;
    }
}

}  // namespace

TEST(FixtureAssetTable, EveryFileIsStoredUnderItsPathAndDecompressesToItsContent) {
    expect_table_matches_folder(tesmors::testing::fixture_asset_table(), kFixture);
}

TEST(FixtureAssetTable, KeysDifferingInOneByteAreNotFound) {
    const auto& table = tesmors::testing::fixture_asset_table();
    std::set<std::string> keys;
    for (const auto& e : table.iterate()) keys.emplace(e.key);
    for (const auto& key : keys) {
        for (std::size_t i = 0; i < key.size(); ++i) {
            std::string changed = key;
            // Flipping the lowest bit of one character at a time, and skipping results that are
            // real keys, checks that a lookup confirms the whole key instead of trusting where its
            // hash lands; assets.get reads the stored map directly rather than the decompressing
            // get.
            changed[i] = char(changed[i] ^ 0x01);
            if (keys.count(changed)) continue;
            EXPECT_FALSE(table.assets.get(changed)) << changed;
        }
        EXPECT_FALSE(table.assets.get(key + "x")) << key;
        // A key with a byte appended or removed must miss too.
        EXPECT_FALSE(table.assets.get(key.substr(0, key.size() - 1))) << key;
    }
    EXPECT_FALSE(table.get(""));
    EXPECT_FALSE(table.get("index.html"));  // keys start with "/"
}

TEST(FixtureAssetTable, MapShapeFollowsTheBucketRule) {
    const auto& table = tesmors::testing::fixture_asset_table();
    // About five keys per displacement pair.
    EXPECT_EQ(table.assets.disps.size(), (table.assets.size() + 4) / 5);
    // The same rule for the page map: ceil(n / 5) pairs, e.g. 3 keys give (3 + 4) / 5 = 1 pair and
    // 12 keys give 3.
    EXPECT_EQ(table.page_script_hashes.disps.size(), (table.page_script_hashes.size() + 4) / 5);
    EXPECT_EQ(table.page_script_hashes.size(), 3u);
}

TEST(FixtureAssetTable, GlobalHashesAreTheScriptFilesHashes) {
    const auto& table = tesmors::testing::fixture_asset_table();
    std::multiset<std::string> expected;
    for (const auto& [key, path] : export_files(kFixture))
        if (path.extension() == ".js") expected.insert(sha256_source(as_string(*table.get(key))));
    std::multiset<std::string> global;
    for (const auto& h : table.global_script_hashes) {
        EXPECT_EQ(h.kind, tesmors::CspHashKind::Script);
        global.emplace(h.source);
    }
    EXPECT_EQ(global, expected);
    // The fixture export holds three script files.
    EXPECT_EQ(global.size(), 3u);
}

TEST(FixtureAssetTable, PageListsHoldOneEntryPerScriptElementInDocumentOrder) {
    const auto& table = tesmors::testing::fixture_asset_table();
    // script_hashes(page) returns the global entries first and the page's own after them, so each
    // case checks the slice past this count.
    const std::size_t globals = table.global_script_hashes.size();
    struct Case {
        std::string page;
        std::vector<std::string> own;
    };
    const std::vector<Case> cases = {
        // three elements that name a file, then two inline scripts
        {"/index.html",
         {kEmptyHash, kEmptyHash, kEmptyHash,
          sha256_source("window.__fixtureInline = (window.__fixtureInline || 0) + 1;"),
          sha256_source("(self.__next_f = self.__next_f || []).push([0]); window.__fixtureInline = "
                        "(window.__fixtureInline || 0) + 1;")}},
        // line breaks as the parser delivers them (CR LF becomes LF), a data block, an SVG script
        {"/tabs/settings.html",
         {kEmptyHash, sha256_source("\nwindow.__fixtureSettings = \"a &amp; b\";\n"), sha256_source("{\"x\":1}"),
          sha256_source("void 0")}},
        {"/404.html", {kEmptyHash}},
    };
    for (const auto& c : cases) {
        const auto all = sources(table.script_hashes(c.page));
        ASSERT_EQ(all.size(), globals + c.own.size()) << c.page;
        // Order matters: the page's own entries must follow document order.
        EXPECT_EQ(std::vector<std::string>(all.begin() + std::ptrdiff_t(globals), all.end()), c.own) << c.page;
    }
    // A path without a list yields the global entries alone.
    EXPECT_EQ(table.script_hashes("/tabs/settings").size(), globals);
    // No routing happens in the table: a route without ".html" or a non-page file gets no list of
    // its own.
    EXPECT_EQ(table.script_hashes("/_next/static/css/app.css").size(), globals);
}

TEST(BrotliDecompress, RefusesDamagedStreams) {
    const auto& table = tesmors::testing::fixture_asset_table();
    // assets.get yields the stored, still-compressed stream, which must decode whole before the
    // damaged variants are tried.
    const auto* stored = table.assets.get("/_next/static/media/all-bytes.woff2");
    ASSERT_TRUE(stored);
    std::vector<std::uint8_t> s(stored->begin(), stored->end());
    ASSERT_TRUE(tesmors::brotli_decompress(s));
    // Half the stream, one extra zero byte after a complete stream, and no input at all must each
    // be refused rather than give partial output.
    EXPECT_FALSE(tesmors::brotli_decompress(std::span(s).first(s.size() / 2))) << "truncated";
    auto trailing = s;
    trailing.push_back(0);
    EXPECT_FALSE(tesmors::brotli_decompress(trailing)) << "bytes after the stream";
    EXPECT_FALSE(tesmors::brotli_decompress({})) << "empty";
}

TEST(BrotliDecompress, OutputLargerThanManyWorkingBuffers) {
    // The woff2 fixture is 10,240 bytes: several 4096-byte output rounds.
    const auto& table = tesmors::testing::fixture_asset_table();
    const auto bytes = table.get("/_next/static/media/all-bytes.woff2");
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 10240u);
    // The bytes run 0, 1, ..., 255 and repeat, so byte i must equal i % 256 across every output
    // round.
    for (std::size_t i = 0; i < bytes->size(); ++i) ASSERT_EQ((*bytes)[i], std::uint8_t(i % 256)) << i;
}

TEST(EmbeddedAssetTable, HoldsTheExportItWasBuiltFrom) {
    // TESMORS_EMBEDDED_EXPORT is the folder the program's own table was built from, so this
    // repeats the fixture check against the program's data.
    expect_table_matches_folder(tesmors::embedded_asset_table(), TESMORS_EMBEDDED_EXPORT);
    const auto& table = tesmors::embedded_asset_table();
    ASSERT_TRUE(table.get("/index.html"));
    // Every page has a list; every .js file a global entry.
    std::size_t pages = 0, scripts = 0;
    for (const auto& e : table.iterate()) {
        if (e.key.ends_with(".html")) {
            ++pages;
            // Every .html key needs an entry in page_script_hashes; the size check below rules out
            // lists for anything else.
            EXPECT_TRUE(table.page_script_hashes.get(e.key)) << e.key;
        }
        if (e.key.ends_with(".js")) ++scripts;
    }
    EXPECT_EQ(table.page_script_hashes.size(), pages);
    // One global hash per .js file, with no others.
    EXPECT_EQ(table.global_script_hashes.size(), scripts);
}
