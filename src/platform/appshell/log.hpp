#pragma once
// The logging facade. Records go through the logging plug-in's targets once it is set up
// (before that, to standard output).
#include <string_view>

namespace appshell::log {

enum class Level { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

void write(Level level, std::string_view target, std::string_view message);
inline void trace(std::string_view target, std::string_view m) { write(Level::Trace, target, m); }
inline void debug(std::string_view target, std::string_view m) { write(Level::Debug, target, m); }
inline void info(std::string_view target, std::string_view m) { write(Level::Info, target, m); }
inline void warn(std::string_view target, std::string_view m) { write(Level::Warn, target, m); }
inline void error(std::string_view target, std::string_view m) { write(Level::Error, target, m); }

}  // namespace appshell::log
