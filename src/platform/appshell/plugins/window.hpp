#pragma once
// The page's window controls: close, minimize, maximize, full screen, title, dragging; its page
// script turns presses on drag regions into window moves.
#include "platform/appshell/app.hpp"

namespace appshell::plugins {

class WindowPlugin : public Plugin {
public:
    std::string name() const override { return "window"; }
    std::optional<std::string> page_script() const override;
    bool handle(std::string_view command, Invoke& invoke) override;
};

}  // namespace appshell::plugins
