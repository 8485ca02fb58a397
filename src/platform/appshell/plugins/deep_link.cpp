/*
 * Filters incoming deep-link URLs by the schemes configured under the "deep-link" plug-in
 * setting's desktop.schemes, remembers the latest accepted batch and emits it to every page.
 * Separately, links handed to one window are queued per label, emitted to that window only, and
 * drained by the page through take. setup records the app handle and reads the scheme list that
 * open_urls matches against.
 */
#include "platform/appshell/plugins/deep_link.hpp"

#include <algorithm>

namespace appshell::plugins {

namespace {
// Lowers ASCII letters only; every other byte, including UTF-8, passes through unchanged.
std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}
}  // namespace

std::vector<std::string> DeepLinkPlugin::configured_schemes(const Context& c) {
    std::vector<std::string> out;
    auto it = c.plugin_settings.find("deep-link");
    if (it == c.plugin_settings.end()) return out;
    const auto& v = it->second;
    if (!v.is_object() || !v.contains("desktop")) return out;
    const auto& d = v["desktop"];
    // A missing or mistyped level gives an empty list, and non-string entries are skipped, so a
    // malformed setting matches no URL instead of failing.
    if (!d.is_object() || !d.contains("schemes") || !d["schemes"].is_array()) return out;
    for (const auto& s : d["schemes"])
        if (s.is_string()) out.push_back(lower(s.get<std::string>()));
    return out;
}

void DeepLinkPlugin::setup(const AppHandle& app) {
    app_ = &app;
    schemes_ = configured_schemes(app.context());
}

void DeepLinkPlugin::open_urls(const std::vector<std::string>& uris) {
    json urls = json::array();
    std::vector<std::string> kept;
    for (const auto& u : uris) {
        // The scheme is everything before the first colon, compared case-insensitively:
        // "MyApp:open" matches a configured "myapp". A URL without a colon is dropped.
        const auto colon = u.find(':');
        if (colon == std::string::npos) continue;
        if (std::find(schemes_.begin(), schemes_.end(), lower(u.substr(0, colon))) == schemes_.end()) continue;
        kept.push_back(u);
        urls.push_back(u);
    }
    // When nothing matched, the previous batch stays current and no event is sent.
    if (kept.empty()) return;
    {
        std::lock_guard lock(mutex_);
        // Each accepted batch replaces the previous one wholesale.
        current_ = kept;
    }
    if (app_) (void)app_->emit(kDeepLinkEvent, urls);
}

std::optional<std::vector<std::string>> DeepLinkPlugin::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void DeepLinkPlugin::hand_to_page(const std::string& label, const std::string& event, const std::string& url) {
    {
        std::lock_guard lock(mutex_);
        auto& kept = kept_[label];
        // Only the newest kKeptLinks links per window survive; older ones drop from the front.
        kept.push_back(url);
        while (kept.size() > kKeptLinks) kept.pop_front();
    }
    // Kept first: a page that takes on the event finds it.
    if (app_) (void)app_->emit_to(label, event, json(url));
}

std::vector<std::string> DeepLinkPlugin::take(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = kept_.find(label);
    if (it == kept_.end()) return {};
    std::vector<std::string> out(it->second.begin(), it->second.end());
    // Draining: a second take returns empty until more links are handed to that window.
    kept_.erase(it);
    return out;
}

bool DeepLinkPlugin::handle(std::string_view command, Invoke& inv) {
    if (command == "get_current") {
        auto c = current();
        // Answers null until open_urls has accepted at least one URL.
        inv.resolver.resolve(c ? json(*c) : json(nullptr));
        return true;
    }
    // The caller's own window, as the shell names it: a page takes only what was handed to it.
    if (command == "take") {
        inv.resolver.resolve(json(take(inv.message.window_label)));
        return true;
    }
    return false;
}

}  // namespace appshell::plugins
