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

// What a close of a window leads to. The main window is the app; the mini window is only ever
// hidden, and never the last window on screen while the main window is hidden.
enum class CloseStep {
    let_close,  // the desktop's close of the main window goes its way (the page, then the end)
    open_main,  // the mini window stays, hidden, and the main window shows, as its Open does
    end_app,    // the main window is gone
    show_main,  // the mini window is gone while the main window is hidden
    nothing,
};
// The desktop asks the window `label` to close.
CloseStep on_close_request(std::string_view label);
// The window `label` is gone; `main_visible` says whether the main window is on screen.
CloseStep on_window_gone(std::string_view label, bool main_visible);

}  // namespace tesmors
