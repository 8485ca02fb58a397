#pragma once
// Diagnostic lines of the recorders: whole lines, flushed at once, so lines of the two
// recorders and of the audio threads never mix.
#include <string>
#include <string_view>

#include "common/print.hpp"

namespace tesmors::audio {

using tesmors::print_err;
using tesmors::print_out;
// A text in double quotes with escapes, as the recorders show paths.
std::string debug_quoted(std::string_view text);

}  // namespace tesmors::audio
