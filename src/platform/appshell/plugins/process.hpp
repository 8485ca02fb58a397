#pragma once
// Ends or restarts the application.
#include <mutex>
#include <optional>

#include "platform/appshell/app.hpp"

namespace appshell::plugins {

class ProcessPlugin : public Plugin {
public:
    std::string name() const override { return "process"; }
    bool handle(std::string_view command, Invoke& invoke) override;

private:
    // The restart's call, kept unanswered: the page ends with the process image.
    std::mutex mutex_;
    std::optional<Resolver> restarting_;
};

}  // namespace appshell::plugins
