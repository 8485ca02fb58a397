#pragma once
// Build-time generator of the embedded asset table: compresses a static export, hashes its
// scripts and lays both out as static perfect-hash maps in C++ source.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tesmors::assetgen {

struct ExportFile {
    std::string key;  // URL path below the export folder, with a leading "/"
    std::filesystem::path path;
};

// Every regular file below `root`, sorted by key.
std::vector<ExportFile> walk_export(const std::filesystem::path& root);

std::string brotli_compress(std::string_view data, int quality = 11, int lgwin = 22);

// "'sha256-<base64 of SHA-256(data)>'"
std::string csp_sha256(std::string_view data);

// The text content of every script element of an HTML document, in document order
// (empty for an element that only names a file).
std::vector<std::string> html_script_texts(std::string_view html);

struct PhfLayout {
    std::uint64_t hash_key = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> disps;
    std::vector<std::size_t> slots;  // slot -> index into the key list
};

// Hash-displace layout with buckets of about five keys. Throws on duplicate keys.
PhfLayout build_phf(const std::vector<std::string>& keys, std::uint64_t seed = 0x7465736d6f7273ULL);

struct GeneratorOptions {
    std::filesystem::path input;
    std::string function = "tesmors::embedded_asset_table";  // qualified name to define
    int quality = 11;
};

// The whole generated translation unit for an export folder.
std::string generate_asset_table(const GeneratorOptions& options);

// A translation unit defining `<ns>::<name>_rgba` (width x height x 4 bytes), `_width`, `_height`
// from a PNG file.
std::string generate_icon(const std::filesystem::path& png, const std::string& qualified_name);

// A C++ string literal holding exactly `bytes`, wrapped over lines.
std::string cpp_literal(std::string_view bytes);

}  // namespace tesmors::assetgen
