#include "platform/appshell/plugins/process.hpp"

#include "platform/appshell/plugins/args.hpp"

namespace appshell::plugins {

bool ProcessPlugin::handle(std::string_view command, Invoke& inv) {
    if (command == "exit") {
        int code = 0;
        if (const json* v = args::field(inv, "code")) {
            if (!v->is_number_integer()) {
                args::reject_arg(inv, "code", "expected an integer");
                return true;
            }
            code = v->get<int>();
        }
        inv.resolver.resolve(nullptr);
        inv.app->exit(code);
        return true;
    }
    if (command == "restart") {
        // The process image is replaced; the call is never answered.
        inv.app->restart();
        inv.resolver.reject("Failed to restart the application");
        return true;
    }
    return false;
}

}  // namespace appshell::plugins
