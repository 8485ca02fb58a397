#include "tools/asset_gen.hpp"

#include <brotli/encode.h>
#include <gumbo.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "context/siphash.hpp"

namespace tesmors::assetgen {

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return std::move(ss).str();
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

struct KeyHashes {
    std::uint32_t g, f1, f2;
};

KeyHashes key_hashes(std::uint64_t hash_key, std::string_view key) {
    const auto h = siphash::sip13_128(0, hash_key, key);
    return {std::uint32_t(h.h1 >> 32), std::uint32_t(h.h1), std::uint32_t(h.h2)};
}

bool try_layout(const std::vector<std::string>& keys, std::uint64_t hash_key, PhfLayout& out) {
    constexpr std::size_t kLambda = 5;
    const std::size_t n = keys.size();
    const std::size_t nbuckets = (n + kLambda - 1) / kLambda;
    std::vector<KeyHashes> hashes;
    hashes.reserve(n);
    for (const auto& k : keys) hashes.push_back(key_hashes(hash_key, k));

    std::vector<std::vector<std::size_t>> buckets(nbuckets);
    for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % nbuckets].push_back(i);
    std::vector<std::size_t> order(nbuckets);
    for (std::size_t i = 0; i < nbuckets; ++i) order[i] = i;
    // Largest buckets first; ties by index so the layout does not depend on the sort.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    constexpr std::size_t kFree = SIZE_MAX;
    std::vector<std::size_t> slots(n, kFree);
    std::vector<std::uint64_t> tried(n, 0);
    std::uint64_t generation = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> disps(nbuckets, {0, 0});
    std::vector<std::pair<std::size_t, std::size_t>> pending;

    for (std::size_t b : order) {
        bool placed = false;
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                pending.clear();
                ++generation;
                bool fits = true;
                for (std::size_t k : buckets[b]) {
                    const std::uint32_t v = d2 + hashes[k].f1 * d1 + hashes[k].f2;
                    const std::size_t slot = v % n;
                    if (slots[slot] != kFree || tried[slot] == generation) {
                        fits = false;
                        break;
                    }
                    tried[slot] = generation;
                    pending.emplace_back(slot, k);
                }
                if (!fits) continue;
                disps[b] = {d1, d2};
                for (auto [slot, k] : pending) slots[slot] = k;
                placed = true;
            }
        }
        if (!placed) return false;
    }
    out.hash_key = hash_key;
    out.disps = std::move(disps);
    out.slots = std::move(slots);
    return true;
}

// A file name as a one-line comment: nothing that could end the line or continue it.
std::string comment_safe(std::string_view s) {
    std::string out;
    for (unsigned char c : s) out += (c >= 0x20 && c < 0x7f && c != '\\') ? char(c) : '?';
    return out;
}

std::string hex64(std::uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%016llxULL", static_cast<unsigned long long>(v));
    return buf;
}

void collect_scripts(const GumboNode* node, std::vector<std::string>& out) {
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
    const GumboElement& el = node->v.element;
    if (el.tag == GUMBO_TAG_SCRIPT) {
        std::string text;
        for (unsigned i = 0; i < el.children.length; ++i) {
            const auto* child = static_cast<const GumboNode*>(el.children.data[i]);
            if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_CDATA ||
                child->type == GUMBO_NODE_WHITESPACE)
                text += child->v.text.text;
        }
        out.push_back(std::move(text));
        return;
    }
    for (unsigned i = 0; i < el.children.length; ++i)
        collect_scripts(static_cast<const GumboNode*>(el.children.data[i]), out);
}

struct Namespaced {
    std::string ns, name;
};

Namespaced split_name(const std::string& qualified) {
    const auto pos = qualified.rfind("::");
    if (pos == std::string::npos) return {"", qualified};
    return {qualified.substr(0, pos), qualified.substr(pos + 2)};
}

}  // namespace

std::vector<ExportFile> walk_export(const fs::path& root) {
    if (!fs::is_directory(root)) throw std::runtime_error("not a folder: " + root.string());
    std::vector<ExportFile> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        files.push_back({"/" + entry.path().lexically_relative(root).generic_string(), entry.path()});
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    return files;
}

std::string brotli_compress(std::string_view data, int quality, int lgwin) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(quality, lgwin, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

std::string csp_sha256(std::string_view data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), std::size_t(n)) + "'";
}

std::vector<std::string> html_script_texts(std::string_view html) {
    GumboOutput* doc = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    std::vector<std::string> out;
    collect_scripts(doc->root, out);
    gumbo_destroy_output(&kGumboDefaultOptions, doc);
    return out;
}

PhfLayout build_phf(const std::vector<std::string>& keys, std::uint64_t seed) {
    if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size())
        throw std::runtime_error("duplicate keys");
    PhfLayout layout;
    if (keys.empty()) return layout;
    std::uint64_t state = seed;
    for (int attempt = 0; attempt < 100000; ++attempt)
        if (try_layout(keys, splitmix64(state), layout)) return layout;
    throw std::runtime_error("no perfect-hash layout found");
}

std::string cpp_literal(std::string_view bytes) {
    std::string out = "\"";
    std::size_t line = 0;
    for (unsigned char c : bytes) {
        if (line >= 100) {
            out += "\"\n    \"";
            line = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += char(c);
            line += 1;
        } else {
            // Always three digits, so a following digit is never read as part of the escape.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
            line += 4;
        }
    }
    out += "\"";
    return out;
}

std::string generate_asset_table(const GeneratorOptions& opt) {
    const auto files = walk_export(opt.input);
    const std::size_t n = files.size();

    std::vector<std::string> contents(n), compressed(n);
    for (std::size_t i = 0; i < n; ++i) contents[i] = read_file(files[i].path);

    // Compression dominates the build step; files are independent.
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    const unsigned workers = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next++) < n;) {
                try {
                    compressed[i] = brotli_compress(contents[i], opt.quality);
                } catch (...) {
                    std::lock_guard lock(failure_mutex);
                    failure = std::current_exception();
                }
            }
        });
    for (auto& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);

    std::vector<std::string> global_hashes;
    std::vector<std::pair<std::string, std::vector<std::string>>> pages;
    for (std::size_t i = 0; i < n; ++i) {
        if (ends_with(files[i].key, ".js")) global_hashes.push_back(csp_sha256(contents[i]));
        if (ends_with(files[i].key, ".html")) {
            std::vector<std::string> hashes;
            for (const auto& text : html_script_texts(contents[i])) hashes.push_back(csp_sha256(text));
            pages.emplace_back(files[i].key, std::move(hashes));
        }
    }

    std::vector<std::string> asset_keys, page_keys;
    for (const auto& f : files) asset_keys.push_back(f.key);
    for (const auto& p : pages) page_keys.push_back(p.first);
    const PhfLayout asset_layout = build_phf(asset_keys);
    const PhfLayout page_layout = build_phf(page_keys);

    const auto [ns, fn] = split_name(opt.function);
    std::ostringstream o;
    o << "// Generated by tesmors_asset_gen from the front-end export; do not edit.\n"
      << "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
      << "#include \"context/asset_table.hpp\"\n\n"
      << "namespace {\n\nusing tesmors::CspHash;\nusing tesmors::CspHashKind;\nusing tesmors::Displacement;\n"
      << "using Bytes = std::span<const std::uint8_t>;\nusing Hashes = std::span<const CspHash>;\n\n";

    for (std::size_t i = 0; i < n; ++i)
        o << "// " << comment_safe(files[i].key) << " (" << contents[i].size() << " bytes)\n"
          << "const unsigned char kBlob" << i << "[] =\n    " << cpp_literal(compressed[i]) << ";\n";

    auto emit_disps = [&](const char* name, const PhfLayout& l) {
        if (l.disps.empty()) return;
        o << "\nconstexpr Displacement " << name << "[] = {";
        for (const auto& [d1, d2] : l.disps) o << "\n    {" << d1 << "u, " << d2 << "u},";
        o << "\n};\n";
    };
    emit_disps("kAssetDisps", asset_layout);
    if (n) {
        o << "\nconstexpr tesmors::PhfEntry<Bytes> kAssets[] = {";
        for (std::size_t slot : asset_layout.slots)
            o << "\n    {std::string_view(" << cpp_literal(files[slot].key) << ", " << files[slot].key.size()
              << "), Bytes(kBlob" << slot << ", " << compressed[slot].size() << ")},";
        o << "\n};\n";
    }

    if (!global_hashes.empty()) {
        o << "\nconstexpr CspHash kGlobalHashes[] = {";
        for (const auto& h : global_hashes) o << "\n    {CspHashKind::Script, " << cpp_literal(h) << "},";
        o << "\n};\n";
    }
    for (std::size_t p = 0; p < pages.size(); ++p) {
        if (pages[p].second.empty()) continue;
        o << "\n// " << comment_safe(pages[p].first) << "\nconstexpr CspHash kPage" << p << "[] = {";
        for (const auto& h : pages[p].second) o << "\n    {CspHashKind::Script, " << cpp_literal(h) << "},";
        o << "\n};\n";
    }
    emit_disps("kPageDisps", page_layout);
    if (!pages.empty()) {
        o << "\nconstexpr tesmors::PhfEntry<Hashes> kPages[] = {";
        for (std::size_t slot : page_layout.slots) {
            const auto& [key, hashes] = pages[slot];
            o << "\n    {std::string_view(" << cpp_literal(key) << ", " << key.size() << "), ";
            if (hashes.empty())
                o << "Hashes()},";
            else
                o << "Hashes(kPage" << slot << ")},";
        }
        o << "\n};\n";
    }

    auto span_of = [](bool present, const char* name, const char* type) {
        return present ? std::string(type) + "(" + name + ")" : std::string(type) + "()";
    };
    o << "\nconstexpr tesmors::EmbeddedAssetTable kTable{\n"
      << "    {" << hex64(asset_layout.hash_key) << ", "
      << span_of(!asset_layout.disps.empty(), "kAssetDisps", "std::span<const Displacement>") << ", "
      << span_of(n != 0, "kAssets", "std::span<const tesmors::PhfEntry<Bytes>>") << "},\n"
      << "    " << span_of(!global_hashes.empty(), "kGlobalHashes", "Hashes") << ",\n"
      << "    {" << hex64(page_layout.hash_key) << ", "
      << span_of(!page_layout.disps.empty(), "kPageDisps", "std::span<const Displacement>") << ", "
      << span_of(!pages.empty(), "kPages", "std::span<const tesmors::PhfEntry<Hashes>>") << "},\n"
      << "};\n\n}  // namespace\n\n";
    if (!ns.empty()) o << "namespace " << ns << " {\n";
    o << "const tesmors::EmbeddedAssetTable& " << fn << "() { return kTable; }\n";
    if (!ns.empty()) o << "}  // namespace " << ns << "\n";
    return std::move(o).str();
}

std::string generate_icon(const fs::path& png, const std::string& qualified_name) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str()))
        throw std::runtime_error("cannot read PNG " + png.string() + ": " + image.message);
    image.format = PNG_FORMAT_RGBA;
    std::string pixels(PNG_IMAGE_SIZE(image), '\0');
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        throw std::runtime_error("cannot decode PNG " + png.string() + ": " + image.message);
    const auto [ns, name] = split_name(qualified_name);
    std::ostringstream o;
    o << "// Generated by tesmors_asset_gen from " << png.filename().string() << "; do not edit.\n"
      << "#include <cstddef>\n\n";
    if (!ns.empty()) o << "namespace " << ns << " {\n";
    o << "extern const unsigned " << name << "_width;\nextern const unsigned " << name << "_height;\n"
      << "extern const std::size_t " << name << "_size;\nextern const unsigned char " << name << "_rgba[];\n"
      << "const unsigned " << name << "_width = " << image.width << ";\n"
      << "const unsigned " << name << "_height = " << image.height << ";\n"
      << "const std::size_t " << name << "_size = " << pixels.size() << ";\n"
      << "const unsigned char " << name << "_rgba[] =\n    " << cpp_literal(pixels) << ";\n";
    if (!ns.empty()) o << "}  // namespace " << ns << "\n";
    return std::move(o).str();
}

}  // namespace tesmors::assetgen
