#include "shell/deep_link.hpp"

namespace tesmors {

// Deep links are not handled yet.
void register_deep_link_handler(const appshell::AppHandle&) {}

}  // namespace tesmors
