#pragma once
// Small text helpers of the recordings library: diagnostic lines and UTF-8 checks.
#include <string>
#include <string_view>

namespace tesmors::library {

// Writes one diagnostic line (with its newline) to standard output in a single call, so
// lines of concurrent commands do not interleave.
void print_line(std::string_view line);

bool is_valid_utf8(std::string_view text);
// The text with every ill-formed byte sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace tesmors::library
