#pragma once
// Diagnostic lines of the recorders: whole lines, flushed at once, so lines of the two
// recorders and of the audio threads never mix.
#include <string>
#include <string_view>

namespace tesmors::audio {

void print_out(std::string_view line);
void print_err(std::string_view line);
// A text in double quotes with escapes, as the recorders show paths.
std::string debug_quoted(std::string_view text);

}  // namespace tesmors::audio
