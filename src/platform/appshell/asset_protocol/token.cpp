#include "platform/appshell/asset_protocol/token.hpp"

#include <openssl/rand.h>

#include <array>

namespace appshell::asset_protocol::detail {

std::optional<std::string> random_token() {
    std::array<unsigned char, 32> bytes{};
    // The token is what keeps other local programs and pages out; never run without one.
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace appshell::asset_protocol::detail
