#pragma once
// What pages may know about the system: platform, architecture, family, release, locale.
#include <optional>
#include <string>

#include "platform/appshell/app.hpp"

namespace appshell::plugins {

namespace os_info {
std::string arch();     // "x86_64", "aarch64", ...
std::string version();  // the distribution's release (VERSION_ID), else the kernel's
// The user's locale as a BCP 47 tag ("en-US"); nullopt for none or the C locale.
std::optional<std::string> locale();
std::optional<std::string> locale_tag(std::string_view posix_locale);
}  // namespace os_info

class OsPlugin : public Plugin {
public:
    std::string name() const override { return "os"; }
    bool handle(std::string_view command, Invoke& invoke) override;
};

}  // namespace appshell::plugins
