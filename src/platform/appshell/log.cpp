/*
 * Forwards records to spdlog's default logger, prefixed by the target in brackets.
 */
#include "platform/appshell/log.hpp"

#include <spdlog/spdlog.h>

namespace appshell::log {

void write(Level level, std::string_view target, std::string_view message) {
    // Level starts at 1 and spdlog at trace = 0: Trace maps to trace, Error to error.
    auto lvl = static_cast<spdlog::level::level_enum>(static_cast<int>(level) - 1);
    spdlog::default_logger_raw()->log(lvl, "[{}] {}", target, message);
}

}  // namespace appshell::log
