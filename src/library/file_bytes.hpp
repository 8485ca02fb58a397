#pragma once
// A file's content as the JSON text of an array of byte values.
#include <cstdint>
#include <span>
#include <string>

namespace tesmors::library {

// "[b0,b1,...]" with each byte in decimal: built straight into one string, since a meeting's
// M4A gives a text of a few hundred megabytes.
std::string encode_byte_array(std::span<const std::uint8_t> bytes);

}  // namespace tesmors::library
