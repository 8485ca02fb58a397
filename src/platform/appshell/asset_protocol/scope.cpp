// Which absolute paths the media server may serve: allowed by a pattern and denied by none.
#include <algorithm>

#include "common/glob.hpp"
#include "platform/appshell/asset_protocol.hpp"

namespace appshell::asset_protocol {

bool Scope::admits(const std::filesystem::path& path) const {
    if (!path.is_absolute()) return false;
    const std::string p = path.lexically_normal().generic_string();
    const auto matches = [&](const std::vector<std::string>& patterns) {
        return std::any_of(patterns.begin(), patterns.end(),
                           [&](const std::string& g) { return tesmors::glob_match(g, p); });
    };
    return matches(allow) && !matches(deny);
}

}  // namespace appshell::asset_protocol
