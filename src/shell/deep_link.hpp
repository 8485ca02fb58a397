#pragma once
// Sign-in callbacks arriving as tesmors:// URLs.
#include <optional>
#include <string>
#include <string_view>

#include "platform/appshell/app.hpp"

namespace tesmors {

// The setup hook's part: listens for "deep-link://new-url" on the application.
void register_deep_link_handler(const appshell::AppHandle& app);

// The listener: logs the first URL of the opening, brings the main window forward and hands
// the sign-in and calendar callbacks to the main window's page as "deep-link", kept by the
// deep-link plug-in until that page takes them.
void handle_deep_link(const appshell::AppHandle& app, const appshell::Event& event);

// The first URL of a "deep-link://new-url" payload in its text form; nullopt when the payload
// is not a JSON array of valid absolute URLs or is empty.
std::optional<std::string> first_deep_link(std::string_view payload);

// The URL without its user-info, query and fragment, for diagnostics (they carry credentials
// and sign-in tokens).
std::string redact_deep_link(std::string_view url_text);

// True when the text starts with one of the three callback prefixes.
bool is_callback_link(std::string_view url_text);

}  // namespace tesmors
