#pragma once
// Small text helpers of the recordings library: UTF-8 checks.
#include <string>
#include <string_view>

#include "common/print.hpp"

namespace tesmors::library {

bool is_valid_utf8(std::string_view text);
// The text with every ill-formed byte sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace tesmors::library
