#pragma once
// Diagnostic lines: each written whole and flushed at once, so lines of concurrent commands
// and audio threads never mix.
#include <string>
#include <string_view>

namespace tesmors {

void print_out(std::string_view line);
void print_err(std::string_view line);

// A text in double quotes with escapes, as diagnostic lines show paths.
std::string debug_quoted(std::string_view text);

}  // namespace tesmors
