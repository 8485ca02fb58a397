// SipHash against the published vectors: key 00..0f, message 00..(n-1).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "context/siphash.hpp"

using tesmors::siphash::sip128;
using tesmors::siphash::sip64;

namespace {

// Key bytes 00..0f read little-endian into two words: byte 00 is the lowest byte of kK0 and byte
// 08 the lowest of kK1.
constexpr std::uint64_t kK0 = 0x0706050403020100ULL;
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

// Message of length n holding bytes 0, 1, ..., n-1; n = 0 gives an empty message, the first
// vector.
std::string message(std::size_t n) {
    std::string m;
    for (std::size_t i = 0; i < n; ++i) m += char(i);
    return m;
}

// Writes h1 then h2, each low byte first, so the hex string lists the tag bytes in the order the
// vectors print them.
std::string bytes_of(tesmors::siphash::Hash128 h) {
    unsigned char b[16];
    for (int i = 0; i < 8; ++i) {
        b[i] = static_cast<unsigned char>(h.h1 >> (8 * i));
        b[8 + i] = static_cast<unsigned char>(h.h2 >> (8 * i));
    }
    return std::string(reinterpret_cast<char*>(b), 16);
}

// Lowercase hex, high nibble first: byte 0xa3 becomes "a3".
std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

}  // namespace

// The first two arguments are the round counts named by the test, 2 and 4 here.
TEST(SipHash, Sip24With64BitOutputMatchesReferenceVectors) {
    const std::uint64_t expected[] = {
        0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL, 0x85676696d7fb7e2dULL,
        0xcf2794e0277187b7ULL, 0x18765564cd99a68dULL, 0xcbc9466e58fee3ceULL, 0xab0200f58b01d137ULL,
        0x93f5f5799a932462ULL, 0x9e0082df0ba9e4b0ULL, 0x7a5dbbc594ddb9f3ULL, 0xf4b32f46226bada7ULL,
        0x751e8fbc860ee5fbULL, 0x14ea5627c0843d90ULL, 0xf723ca908e7af2eeULL, 0xa129ca6149be45e5ULL,
        0x3f2acc7f57c29bdbULL, 0x699ae9f52cbe4794ULL, 0x4bc1b3f0968dd39cULL, 0xbb6dc91da77961bdULL,
    };
    // The index into the table is the message length, from 0 through 19.
    for (std::size_t n = 0; n < std::size(expected); ++n)
        EXPECT_EQ(sip64(2, 4, kK0, kK1, message(n)), expected[n]) << "length " << n;
}

TEST(SipHash, Sip24With128BitOutputMatchesReferenceVectors) {
    const char* expected[] = {
        "a3817f04ba25a8e66df67214c7550293", "da87c1d86b99af44347659119b22fc45", "8177228da4a45dc7fca38bdef60affe4",
        "9c70b60c5267a94e5f33b6b02985ed51", "f88164c12d9c8faf7d0f6e7c7bcd5579", "1368875980776f8854527a07690e9627",
        "14eeca338b208613485ea0308fd7a15e", "a1f1ebbed8dbc153c0b84aa61ff08239", "3b62a9ba6258f5610f83e264f31497b4",
    };
    // Nine vectors, lengths 0 through 8; the 128-bit tag is compared as bytes, not as two numbers.
    for (std::size_t n = 0; n < std::size(expected); ++n)
        EXPECT_EQ(hex(bytes_of(sip128(2, 4, kK0, kK1, message(n)))), expected[n]) << "length " << n;
}

TEST(SipHash, Sip13With128BitOutputMatchesPublishedVector) {
    EXPECT_EQ(hex(bytes_of(sip128(1, 3, kK0, kK1, ""))), "e77ebcb22788a5befd62db6add303001");
}

TEST(SipHash, Sip13With64BitOutputMatchesPublishedVectors) {
    // Zero key; the tags as 64-bit numbers.
    EXPECT_EQ(sip64(1, 3, 0, 0, ""), 0xd1fba762150c532cULL);
    EXPECT_EQ(sip64(1, 3, 0, 0, "siphash"), 0x8264ceeccb16bcbeULL);
}
