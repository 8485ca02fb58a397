#pragma once
// Child processes started from an argument vector (no shell), with standard input on
// /dev/null and standard output and error collected or discarded.
#include <string>
#include <vector>

#include "common/error.hpp"

namespace tesmors {

struct ProcessOutput {
    bool exited = false;  // false when killed by a signal
    int exit_code = -1;   // valid when exited
    int signal = 0;       // valid when !exited
    std::string out;
    std::string err;

    [[nodiscard]] bool success() const { return exited && exit_code == 0; }
};

enum class ProcessStreams { Collect, Discard };

// Runs `program` (looked up on the search path when it has no slash) with `args` and waits for
// it to end. Fails only when the process cannot be started.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  ProcessStreams streams = ProcessStreams::Collect);

}  // namespace tesmors
