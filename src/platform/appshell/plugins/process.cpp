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
        // The app ends (its recordings completed) and the process image is replaced; the call
        // is answered only when that cannot begin.
        if (auto r = inv.app->restart(); !r) {
            inv.resolver.reject(r.error().text);
            return true;
        }
        std::lock_guard lock(mutex_);
        restarting_.emplace(std::move(inv.resolver));
        return true;
    }
    return false;
}

}  // namespace appshell::plugins
