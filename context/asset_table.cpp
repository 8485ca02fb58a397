/*
 * Looks up embedded front-end files and their policy hashes. PhfMap::get hashes a key with
 * phf_slot to find its single candidate entry. EmbeddedAssetTable::get decompresses that entry's
 * brotli stream on every call, with no caching.
 */
#include "context/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "context/siphash.hpp"

namespace tesmors {

// Hash-displace lookup: the top 32 bits of h1 pick a displacement pair, and the low 32 bits of h1
// and h2 give f1 and f2. The slot is (d2 + f1*d1 + f2) mod 2^32, then mod entries. disps and
// entries must be non-empty, which PhfMap::get checks. Any key lands on some slot, so callers
// compare the stored key.
std::size_t phf_slot(std::uint64_t hash_key, std::span<const Displacement> disps, std::size_t entries,
                     std::string_view key) {
    const siphash::Hash128 h = siphash::sip13_128(0, hash_key, key);
    const auto g = std::uint32_t(h.h1 >> 32);
    const auto f1 = std::uint32_t(h.h1);
    const auto f2 = std::uint32_t(h.h2);
    const Displacement& d = disps[g % disps.size()];
    const std::uint32_t slot = d.d2 + f1 * d.d1 + f2;  // wraps modulo 2^32
    return slot % entries;
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
    constexpr std::size_t kChunk = 4096;
    // The destroy function is the unique_ptr's deleter, so the decoder is freed on every return
    // path.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!dec) return std::nullopt;

    std::vector<std::uint8_t> out;
    out.reserve(stream.size());
    std::uint8_t in_buf[kChunk];
    std::uint8_t out_buf[kChunk];
    std::size_t pos = 0;
    std::size_t avail_in = 0;
    const std::uint8_t* next_in = in_buf;
    for (;;) {
        // Input is refilled only once the decoder has consumed the previous chunk; next_in keeps
        // pointing into in_buf across iterations while bytes remain.
        if (avail_in == 0 && pos < stream.size()) {
            avail_in = std::min(kChunk, stream.size() - pos);
            std::copy_n(stream.data() + pos, avail_in, in_buf);
            pos += avail_in;
            next_in = in_buf;
        }
        std::size_t avail_out = kChunk;
        std::uint8_t* next_out = out_buf;
        const BrotliDecoderResult r =
            BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // Output is drained after every call, because each call gets a fresh 4096-byte out_buf.
        out.insert(out.end(), out_buf, next_out);
        switch (r) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Trailing bytes after the stream mean it is not one complete stream.
                if (avail_in != 0 || pos != stream.size()) return std::nullopt;
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                if (pos >= stream.size()) return std::nullopt;  // truncated
                break;
            // The decoder still holds pending output, so the loop runs again with an empty out_buf
            // and the same input.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            default:
                return std::nullopt;
        }
    }
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::get(std::string_view path) const {
    const auto* stored = assets.get(path);
    if (!stored) return std::nullopt;
    return brotli_decompress(*stored);
}

std::vector<CspHash> EmbeddedAssetTable::script_hashes(std::string_view html_path) const {
    std::vector<CspHash> out(global_script_hashes.begin(), global_script_hashes.end());
    if (const auto* page = page_script_hashes.get(html_path)) out.insert(out.end(), page->begin(), page->end());
    return out;
}

}  // namespace tesmors
