/*
 * Computes SipHash over a byte string. absorb seeds the four-word state from the key, compresses
 * each 8-byte little-endian block with c rounds, and then compresses a tail block. The 64- and
 * 128-bit variants differ in the seed tweak and the finalisation constants applied before the d
 * rounds.
 */
#include "context/siphash.hpp"

#include <bit>
#include <cstring>

namespace tesmors::siphash {

namespace {

struct State {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    void rounds(int n) {
        for (int i = 0; i < n; ++i) round();
    }
    void compress(std::uint64_t m, int c) {
        v3 ^= m;
        rounds(c);
        v0 ^= m;
    }
    std::uint64_t out() const { return v0 ^ v1 ^ v2 ^ v3; }
};

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t(p[i]) << (8 * i);
    return m;
}

State absorb(int c, std::uint64_t k0, std::uint64_t k1, std::string_view data, bool wide) {
    State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
            k1 ^ 0x7465646279746573ULL};
    if (wide) s.v1 ^= 0xee;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) s.compress(load_le(p + i, 8), c);
    // The 0 to 7 leftover bytes fill the low bytes and the length's low byte fills the top one. An
    // 11-byte input gives one full block, then 3 bytes plus 11 << 56; a length that is a multiple
    // of 8 leaves only the length byte.
    std::uint64_t last = load_le(p + i, n - i) | (std::uint64_t(n & 0xff) << 56);
    s.compress(last, c);
    return s;
}

}  // namespace

std::uint64_t sip64(int c, int d, std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    State s = absorb(c, k0, k1, data, false);
    s.v2 ^= 0xff;
    s.rounds(d);
    return s.out();
}

Hash128 sip128(int c, int d, std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    State s = absorb(c, k0, k1, data, true);
    s.v2 ^= 0xee;
    s.rounds(d);
    Hash128 h;
    h.h1 = s.out();
    // h2 comes from the same state after h1, with v1 tweaked and d more rounds, so it continues
    // h1's finalisation.
    s.v1 ^= 0xdd;
    s.rounds(d);
    h.h2 = s.out();
    return h;
}

}  // namespace tesmors::siphash
