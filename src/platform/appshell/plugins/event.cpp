/*
 * Serves the event plug-in: `emit` sends to every window and `emit_to` to one target, both through
 * the app handle. `listen` and `unlisten` simply succeed. PendingPlugin answers any command of its
 * plug-in with a rejection.
 */
#include "platform/appshell/plugins/event.hpp"

namespace appshell::plugins {

namespace {
// Reads a required string key from the payload object, or rejects the call naming the command and
// key. False means the call is already answered.
bool string_arg(Invoke& inv, const char* cmd, const char* key, std::string& out) {
    const auto& p = inv.message.payload;
    if (!p.is_object() || !p.contains(key) || !p[key].is_string()) {
        inv.resolver.reject(invalid_argument(cmd, key, "expected a string"));
        return false;
    }
    out = p[key].get<std::string>();
    return true;
}
}  // namespace

bool EventPlugin::handle(std::string_view command, Invoke& inv) {
    const auto& p = inv.message.payload;
    // A missing `payload`, or a payload that is not an object, sends a null JSON value.
    const json payload = p.is_object() && p.contains("payload") ? p["payload"] : json();
    if (command == "emit") {
        std::string event;
        if (!string_arg(inv, "plugin:event|emit", "event", event)) return true;
        auto r = inv.app->emit(event, payload);
        // A failed emit rejects the call with the error's text.
        r ? inv.resolver.resolve(nullptr) : inv.resolver.reject(r.error().text);
        return true;
    }
    if (command == "emit_to") {
        std::string event, target;
        // `target` is checked before `event`, so a call missing both is rejected for `target`.
        if (!string_arg(inv, "plugin:event|emit_to", "target", target)) return true;
        if (!string_arg(inv, "plugin:event|emit_to", "event", event)) return true;
        auto r = inv.app->emit_to(target, event, payload);
        r ? inv.resolver.resolve(nullptr) : inv.resolver.reject(r.error().text);
        return true;
    }
    // Listeners live in the page; the host keeps nothing per listener.
    if (command == "listen" || command == "unlisten") {
        inv.resolver.resolve(nullptr);
        return true;
    }
    return false;
}

// Claims every command, so each one is rejected by name and none is passed on.
bool PendingPlugin::handle(std::string_view command, Invoke& inv) {
    inv.resolver.reject("plugin:" + name_ + "|" + std::string(command) + " is not available yet");
    return true;
}

}  // namespace appshell::plugins
