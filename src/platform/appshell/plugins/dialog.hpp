#pragma once
// Native dialogs: the open-file chooser (files or folders, one or several, extension filters)
// and message boxes that ask, confirm or inform.
#include <string>
#include <vector>

#include "platform/appshell/app.hpp"

namespace appshell::plugins {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

// A glob that matches `*.ext` in any letter case ("m4a" -> "*.[mM]4[aA]").
std::string extension_pattern(const std::string& extension);

class DialogPlugin : public Plugin {
public:
    std::string name() const override { return "dialog"; }
    bool handle(std::string_view command, Invoke& invoke) override;
};

}  // namespace appshell::plugins
