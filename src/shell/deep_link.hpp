#pragma once
// Sign-in callbacks arriving as tesmors:// URLs.
#include "platform/appshell/app.hpp"

namespace tesmors {

void register_deep_link_handler(const appshell::AppHandle& app);

}  // namespace tesmors
