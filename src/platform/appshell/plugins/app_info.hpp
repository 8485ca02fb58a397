#pragma once
// The app's identity for pages: version, name, identifier and the shell's version.
#include "platform/appshell/app.hpp"

namespace appshell::plugins {

inline constexpr const char* kAppshellVersion = "1.0.0";

class AppPlugin : public Plugin {
public:
    std::string name() const override { return "app"; }
    bool handle(std::string_view command, Invoke& invoke) override;
};

}  // namespace appshell::plugins
