#pragma once
// Start-up: plug-ins, managed state, the setup hook and the command router, then the event loop.
#include <functional>

#include "context/app_context.hpp"
#include "platform/appshell/app.hpp"

namespace tesmors {

// The setup hook, called once when the shell has started.
void app_setup(const appshell::AppHandle& app);

// Assembles the application and runs it; returns the process's exit status.
int run_app(const std::function<AppContext()>& build_context);

}  // namespace tesmors
