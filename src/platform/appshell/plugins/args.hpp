#pragma once
// Reading a plug-in command's named arguments; a wrong one rejects the call with the shell's text.
#include <optional>
#include <string>

#include "platform/appshell/app.hpp"

namespace appshell::plugins::args {

// The value under `key`, or nullptr when it is absent or null.
inline const json* field(const Invoke& inv, const char* key) {
    const auto& p = inv.message.payload;
    if (!p.is_object()) return nullptr;
    auto it = p.find(key);
    return it == p.end() || it->is_null() ? nullptr : &*it;
}

inline void reject_arg(Invoke& inv, const char* key, const char* why) {
    inv.resolver.reject(invalid_argument(inv.message.command, key, why));
}

// A required string; rejects and answers nullopt when it is missing or not a string.
inline std::optional<std::string> string(Invoke& inv, const char* key) {
    const json* v = field(inv, key);
    if (!v || !v->is_string()) {
        reject_arg(inv, key, v ? "expected a string" : "missing required key");
        return std::nullopt;
    }
    return v->get<std::string>();
}

// An optional value of one JSON type: `fallback` when absent; nullopt (and rejected) when mistyped.
inline std::optional<std::string> optional_string(Invoke& inv, const char* key, std::string fallback = {}) {
    const json* v = field(inv, key);
    if (!v) return fallback;
    if (!v->is_string()) {
        reject_arg(inv, key, "expected a string");
        return std::nullopt;
    }
    return v->get<std::string>();
}

inline std::optional<bool> boolean(Invoke& inv, const char* key) {
    const json* v = field(inv, key);
    if (!v || !v->is_boolean()) {
        reject_arg(inv, key, v ? "expected a boolean" : "missing required key");
        return std::nullopt;
    }
    return v->get<bool>();
}

inline void answer(Invoke& inv, const ShellStatus& s) {
    if (s)
        inv.resolver.resolve(nullptr);
    else
        inv.resolver.reject(s.error().text);
}

template <class T>
void answer(Invoke& inv, const ShellResult<T>& r) {
    if (r)
        inv.resolver.resolve(json(r.value()));
    else
        inv.resolver.reject(r.error().text);
}

}  // namespace appshell::plugins::args
