#pragma once
// Path globs of the access tables and the asset server's scope.
#include <string_view>

namespace tesmors {

// "**" matches anything, "*" anything within one folder level, "?" one character other than
// "/". Other characters match themselves.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace tesmors
