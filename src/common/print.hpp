#pragma once
// Diagnostic lines: each written whole and flushed at once, so lines of concurrent commands
// and audio threads never mix.
#include <string_view>

namespace tesmors {

void print_out(std::string_view line);
void print_err(std::string_view line);

}  // namespace tesmors
