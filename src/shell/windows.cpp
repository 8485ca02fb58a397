#include "shell/windows.hpp"

namespace tesmors::commands {
CommandResult<Unit> create_mini_window(const appshell::AppHandle&) { return CommandError("The mini window is not built yet"); }
CommandResult<Unit> open_main_from_mini(const appshell::AppHandle&) { return CommandError("The mini window is not built yet"); }
}  // namespace tesmors::commands
