#pragma once
// The front-end files embedded in the executable: brotli streams keyed by URL path in a static
// perfect-hash map, plus the script hashes that each page's security policy needs.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tesmors {

struct Displacement {
    std::uint32_t d1;
    std::uint32_t d2;
};

template <class V>
struct PhfEntry {
    std::string_view key;
    V value;
};

// Index of a key's slot in a hash-displace map: SipHash-1-3 (128-bit) with keys (0, hash_key).
std::size_t phf_slot(std::uint64_t hash_key, std::span<const Displacement> disps, std::size_t entries,
                     std::string_view key);

// A static perfect-hash map whose entries are stored in slot order.
template <class V>
struct PhfMap {
    std::uint64_t hash_key = 0;
    std::span<const Displacement> disps;
    std::span<const PhfEntry<V>> entries;

    const V* get(std::string_view key) const {
        if (entries.empty() || disps.empty()) return nullptr;
        const auto& e = entries[phf_slot(hash_key, disps, entries.size(), key)];
        return e.key == key ? &e.value : nullptr;
    }
    std::size_t size() const { return entries.size(); }
};

enum class CspHashKind { Script, Style };

// A policy source expression: 'sha256-<base64>'.
struct CspHash {
    CspHashKind kind;
    std::string_view source;
};

struct EmbeddedAssetTable {
    PhfMap<std::span<const std::uint8_t>> assets;
    std::span<const CspHash> global_script_hashes;
    PhfMap<std::span<const CspHash>> page_script_hashes;

    // Decompressed content of the file stored under exactly `path`.
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
    // The global entries followed by the page's own (just the global ones for other paths).
    std::vector<CspHash> script_hashes(std::string_view html_path) const;
    // Every (key, stored brotli stream) pair, in slot order.
    std::span<const PhfEntry<std::span<const std::uint8_t>>> iterate() const { return assets.entries; }
};

// Decompresses one complete brotli stream through 4096-byte working buffers.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

// The table generated from the front-end's static export at build time.
const EmbeddedAssetTable& embedded_asset_table();

}  // namespace tesmors
