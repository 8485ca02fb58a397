#pragma once
// SipHash with c compression and d finalisation rounds, 64- or 128-bit output.
#include <cstdint>
#include <string_view>

namespace tesmors::siphash {

struct Hash128 {
    std::uint64_t h1 = 0;  // first output word ("lower")
    std::uint64_t h2 = 0;  // second output word ("upper")
};

std::uint64_t sip64(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view data);
Hash128 sip128(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view data);

inline Hash128 sip13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    return sip128(1, 3, k0, k1, data);
}

}  // namespace tesmors::siphash
