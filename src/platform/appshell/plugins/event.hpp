#pragma once
// The page's side of the event bus (emit to every window or to one).
#include "platform/appshell/app.hpp"

namespace appshell::plugins {

class EventPlugin : public Plugin {
public:
    std::string name() const override { return "event"; }
    bool handle(std::string_view command, Invoke& invoke) override;
};

// A registered plug-in whose commands are not available yet.
class PendingPlugin : public Plugin {
public:
    explicit PendingPlugin(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    bool handle(std::string_view command, Invoke& invoke) override;

private:
    std::string name_;
};

}  // namespace appshell::plugins
