#pragma once
// The main and mini windows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/appshell/app.hpp"

namespace tesmors::commands {

CommandResult<Unit> create_mini_window(const appshell::AppHandle& app);
CommandResult<Unit> open_main_from_mini(const appshell::AppHandle& app);

}  // namespace tesmors::commands

namespace tesmors {

// Every byte except A-Z a-z 0-9 - . _ ~ as %XX with upper-case hex digits.
std::string percent_encode_strict(std::string_view text);
// "/mini-window?title=<title>", then "&elapsed=<seconds>" only while the timer runs.
std::string mini_window_url(std::string_view title, std::optional<std::uint64_t> elapsed_seconds);
appshell::WindowConfig mini_window_config(const std::string& url);

}  // namespace tesmors
