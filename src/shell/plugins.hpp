#pragma once
// The shell's plug-ins in registration order, with the app's settings.
#include <memory>
#include <vector>

#include "platform/appshell/app.hpp"

namespace tesmors {

std::vector<std::shared_ptr<appshell::Plugin>> make_plugins();

}  // namespace tesmors
