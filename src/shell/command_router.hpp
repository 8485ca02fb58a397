#pragma once
// Routes the app's 15 commands to their wrappers.
#include "platform/appshell/app.hpp"

namespace tesmors {

// True when the name is one of the app's commands; the call then belongs to a task started
// here. False leaves the call unanswered for the shell to reject.
bool command_router(appshell::Invoke& invoke);

}  // namespace tesmors
