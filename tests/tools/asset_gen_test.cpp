// The build-time generator: script extraction, hashes, perfect-hash layout and the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "context/asset_table.hpp"
#include "tools/asset_gen.hpp"

namespace {

namespace fs = std::filesystem;
namespace gen = tesmors::assetgen;

// Builds a folder name from the test's name and the process id, so separate test processes do not
// share a folder; anything left there by an earlier run with the same name and id is removed
// before it is created, so each test starts from an empty folder.
fs::path temp_dir(const std::string& name) {
    const fs::path p = fs::temp_directory_path() / ("tesmors-gen-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

}  // namespace

// Each case gives the script texts in document order: a script that only names a file yields an
// empty string, upper-case tags still match, scripts inside svg and template are both found, CR LF
// comes back as LF, and an unclosed script keeps its text up to the end of input.
TEST(AssetGen, ScriptTextsAsTheHtmlParserSeesThem) {
    struct Case {
        std::string html;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"<script src=/a.js></script><script>x()</script>", {"", "x()"}},
        {"<SCRIPT>a</SCRIPT><p><script type=module src=b.js async></script>", {"a", ""}},
        // raw text: no entity decoding, markup inside stays text
        {"<script>if (a &lt; b) document.write('<b>')</script>", {"if (a &lt; b) document.write('<b>')"}},
        {"<script>var s = '<!-- x -->';</script>", {"var s = '<!-- x -->';"}},
        {"<script>\r\nline\r\n</script>", {"\nline\n"}},
        {"<script>   </script>", {"   "}},
        {"<svg><script>s()</script></svg><template><script>t()</script></template>", {"s()", "t()"}},
        {"<p>no scripts</p>", {}},
        {"<script>unterminated", {"unterminated"}},
    };
    for (const auto& c : cases) EXPECT_EQ(gen::html_script_texts(c.html), c.texts) << c.html;
}

// The expected values are whole CSP source expressions, single quotes included, exactly as
// csp_sha256 wraps them.
TEST(AssetGen, CspHashesAreSha256Base64) {
    EXPECT_EQ(gen::csp_sha256(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(gen::csp_sha256("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

// The sizes cover the empty list and counts just at and past multiples of five, so the bucket
// count rounds up, e.g. 6 keys give 2 buckets; the fixed seed makes the generated keys the same on
// every run.
TEST(AssetGen, PerfectHashPlacesEveryKeyInItsOwnSlot) {
    std::mt19937_64 rng(7);
    for (std::size_t n : {0u, 1u, 2u, 5u, 6u, 15u, 84u, 1000u}) {
        std::vector<std::string> keys;
        std::set<std::string> seen;
        while (keys.size() < n) {
            std::string k = "/_next/static/chunks/" + std::to_string(rng()) + ".js";
            if (seen.insert(k).second) keys.push_back(k);
        }
        const auto layout = gen::build_phf(keys);
        ASSERT_EQ(layout.slots.size(), n);
        // One displacement pair per bucket of about five keys, e.g. 84 keys give (84 + 4) / 5 =
        // 17.
        EXPECT_EQ(layout.disps.size(), (n + 4) / 5) << n;
        // An empty layout has no slots to look up.
        if (n == 0) continue;
        std::vector<tesmors::Displacement> disps;
        // Converts the generator's pairs to the runtime Displacement type, so the lookup the
        // embedded table uses is checked against the layout the generator built.
        for (auto [d1, d2] : layout.disps) disps.push_back({d1, d2});
        // The slot table must be a permutation: n distinct key indices.
        std::set<std::size_t> placed(layout.slots.begin(), layout.slots.end());
        EXPECT_EQ(placed.size(), n);
        for (std::size_t i = 0; i < n; ++i) {
            // The runtime lookup must land on the very slot that holds key i.
            const std::size_t slot = tesmors::phf_slot(layout.hash_key, disps, n, keys[i]);
            ASSERT_EQ(layout.slots[slot], i) << keys[i];
        }
    }
    EXPECT_THROW(gen::build_phf({"/a", "/a"}), std::runtime_error);
}

// Directories, the empty one included, give no keys, and hidden files are kept; the sort is by
// bytes, so the leading '.' sorts before "b" and the UTF-8 bytes of "é" sort after "z".
TEST(AssetGen, WalkGivesUrlPathsInOrder) {
    const fs::path root = temp_dir("walk");
    fs::create_directories(root / "b/c");
    fs::create_directories(root / "empty");
    // Each file's content is just its own name; only the names matter here.
    for (const char* f : {"z.txt", "b/a.js", "b/c/d e.css", "é.svg", ".hidden"}) std::ofstream(root / f) << f;
    std::vector<std::string> keys;
    for (const auto& f : gen::walk_export(root)) keys.push_back(f.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"/.hidden", "/b/a.js", "/b/c/d e.css", "/z.txt", "/é.svg"}));
    fs::remove_all(root);
}

TEST(AssetGen, LiteralsKeepEveryByte) {
    // Octal escapes are always three digits, so a digit after one is not swallowed.
    EXPECT_EQ(gen::cpp_literal(std::string("\0"
                                           "1",
                                           2)),
              "\"\\0001\"");
    // Quote, backslash and question mark are printable but still written as octal: 042, 134 and
    // 077.
    EXPECT_EQ(gen::cpp_literal("a\"b\\c?"), "\"a\\042b\\134c\\077\"");
    // Control bytes and bytes above 0x7e are octal too: newline becomes 012 and 0xff becomes 377.
    EXPECT_EQ(gen::cpp_literal("\n\xff"), "\"\\012\\377\"");
}

// Runs the built generator, whose path comes from the TESMORS_ASSET_GEN build define, from start
// to finish.
TEST(AssetGen, ProgramWritesATableAndFailsCleanly) {
    const fs::path root = temp_dir("prog");
    fs::create_directories(root / "in");
    std::ofstream(root / "in/index.html") << "<script>1</script><script src=/x.js></script>";
    std::ofstream(root / "in/x.js") << "x";
    const std::string exe = TESMORS_ASSET_GEN;
    const fs::path out = root / "table.cpp";
    // Quality 5 in place of the default 11; the output is only checked for its structure.
    ASSERT_EQ(std::system((exe + " --input " + (root / "in").string() + " --output " + out.string() +
                           " --function demo::table --quality 5")
                              .c_str()),
              0);
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "demo::table" must be split at the last "::" into a namespace and a function name.
    EXPECT_NE(text.find("namespace demo {"), std::string::npos);
    EXPECT_NE(text.find("const tesmors::EmbeddedAssetTable& table()"), std::string::npos);
    // The hash of the inline script "1" must be in the output; its characters after the opening
    // quote are all printable, so cpp_literal leaves them as they are.
    EXPECT_NE(text.find(gen::csp_sha256("1").substr(1, 20)), std::string::npos);

    // With a missing input folder the generator fails before writing, so the output file must
    // never appear.
    const fs::path missing_out = root / "never.cpp";
    EXPECT_NE(std::system(
                  (exe + " --input " + (root / "nope").string() + " --output " + missing_out.string() + " 2>/dev/null")
                      .c_str()),
              0);
    EXPECT_FALSE(fs::exists(missing_out));
    // An unknown flag is a usage error and exits with status 2.
    EXPECT_NE(std::system((exe + " --bogus 1 2>/dev/null").c_str()), 0);
    fs::remove_all(root);
}
