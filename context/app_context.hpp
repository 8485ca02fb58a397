#pragma once
// The record the host is started with.
#include <optional>
#include <string>
#include <string_view>

#include "context/asset_resolver.hpp"
#include "platform/appshell/context.hpp"

namespace tesmors {

using AppContext = appshell::Context;

// Assembles the whole context from values fixed at build time; reads no file or environment.
AppContext build_app_context();

// The page policy of this build's hosts; with local_stack, the local service stack's front
// replaces each cloud host it stands in for.
CspMap content_security_policy(bool local_stack);

// "scheme://host[:port]" of a URL.
std::string url_origin(std::string_view url);

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
    std::string pre, build;
};
// "MAJOR.MINOR.PATCH[-pre][+build]" without leading zeros; nullopt otherwise.
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace tesmors
