#pragma once
// The record the host is started with.
#include <optional>
#include <string>
#include <string_view>

#include "platform/appshell/context.hpp"

namespace tesmors {

using AppContext = appshell::Context;

// Assembles the whole context from values fixed at build time; reads no file or environment.
AppContext build_app_context();

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
    std::string pre, build;
};
// "MAJOR.MINOR.PATCH[-pre][+build]" without leading zeros; nullopt otherwise.
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace tesmors
