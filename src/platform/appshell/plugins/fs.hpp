#pragma once
// File-system access for pages: reading files and folders, each path checked against the app's
// file scope first. Commands that change files are not offered.
#include <filesystem>
#include <functional>

#include "platform/appshell/app.hpp"

namespace appshell::plugins {

class FsPlugin : public Plugin {
public:
    using ScopeCheck = std::function<bool(const std::filesystem::path&)>;
    explicit FsPlugin(ScopeCheck allows) : allows_(std::move(allows)) {}
    std::string name() const override { return "fs"; }
    bool handle(std::string_view command, Invoke& invoke) override;

private:
    ScopeCheck allows_;
};

}  // namespace appshell::plugins
