#pragma once
// Random names that cannot be guessed: the server's access token and the one-time names of
// held bodies.
#include <optional>
#include <string>

namespace appshell::asset_protocol::detail {

// 32 random bytes in hex; nothing when no random source is available.
std::optional<std::string> random_token();

}  // namespace appshell::asset_protocol::detail
