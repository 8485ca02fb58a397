#pragma once
// The async run time: a multi-threaded pool on which commands run as detached tasks.
#include <functional>

namespace appshell::runtime {

// Starts a detached task on a worker thread.
void spawn(std::function<void()> task);

}  // namespace appshell::runtime
