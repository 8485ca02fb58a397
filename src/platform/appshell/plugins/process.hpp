#pragma once
// Ends or restarts the application.
#include "platform/appshell/app.hpp"

namespace appshell::plugins {

class ProcessPlugin : public Plugin {
public:
    std::string name() const override { return "process"; }
    bool handle(std::string_view command, Invoke& invoke) override;
};

}  // namespace appshell::plugins
