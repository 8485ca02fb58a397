/*
 * Answers the page's app-identity commands from the context and returns false for any other
 * command name.
 */
#include "platform/appshell/plugins/app_info.hpp"

namespace appshell::plugins {

bool AppPlugin::handle(std::string_view command, Invoke& inv) {
    const Context& c = inv.app->context();
    if (command == "version")
        inv.resolver.resolve(c.package.version.empty() ? c.version : c.package.version);
    else if (command == "name")
        inv.resolver.resolve(c.product_name.empty() ? c.package.name : c.product_name);
    else if (command == "identifier")
        inv.resolver.resolve(c.identifier);
    else if (command == "appshell_version")
        inv.resolver.resolve(kAppshellVersion);
    else
        return false;
    return true;
}

}  // namespace appshell::plugins
