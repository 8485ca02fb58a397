#pragma once
// The main and mini windows.
#include "common/error.hpp"
#include "platform/appshell/app.hpp"

namespace tesmors::commands {

CommandResult<Unit> create_mini_window(const appshell::AppHandle& app);
CommandResult<Unit> open_main_from_mini(const appshell::AppHandle& app);

}  // namespace tesmors::commands
