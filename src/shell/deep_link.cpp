#include "shell/deep_link.hpp"

#include <nlohmann/json.hpp>

#include "common/whatwg_url.hpp"
#include "platform/appshell/log.hpp"
#include "platform/appshell/plugins/deep_link.hpp"

namespace tesmors {

namespace {
constexpr std::string_view kPrefixes[] = {"tesmors://auth/callback", "tesmors://auth/gcal-callback",
                                          "tesmors://auth/apple-callback"};
}

std::optional<std::string> first_deep_link(std::string_view payload) {
    const auto parsed = nlohmann::json::parse(payload, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
    std::optional<std::string> first;
    for (const auto& v : parsed) {
        if (!v.is_string()) return std::nullopt;
        auto url = tesmors::url::parse(v.get<std::string>());
        if (!url) return std::nullopt;
        if (!first) first = url->href();
    }
    return first;
}

std::string redact_deep_link(std::string_view text) {
    if (auto url = tesmors::url::parse(text)) {
        url->username.clear();
        url->password.clear();
        url->query.reset();
        url->fragment.reset();
        return url->href();
    }
    // Not a URL: keep the scheme and what follows the user-info only.
    std::string out(text.substr(0, text.find_first_of("?#")));
    if (const auto authority = out.find("://"); authority != std::string::npos) {
        const auto end = out.find('/', authority + 3);
        const auto at = out.rfind('@', end == std::string::npos ? std::string::npos : end);
        if (at != std::string::npos && at > authority) out.erase(authority + 3, at + 1 - (authority + 3));
    }
    return out;
}

bool is_callback_link(std::string_view text) {
    for (auto p : kPrefixes)
        if (text.substr(0, p.size()) == p) return true;
    return false;
}

void handle_deep_link(const appshell::AppHandle& app, const appshell::Event& event) {
    const auto text = first_deep_link(event.payload);
    if (!text) return;
    // User-info, query and fragment can carry credentials and sign-in tokens; they stay out of
    // the logs.
    appshell::log::info("tesmors_appshell", "Received deep link: " + redact_deep_link(*text));
    auto main = app.get_window("main");
    if (!main) return;
    (void)main->show();
    (void)main->set_focus();
    if (!is_callback_link(*text)) return;
    // The main window's page only: a link that the mini window's page saw too would be handled
    // twice there (a second sign-in, a second exchange of a calendar code). Kept until that page
    // takes it, which it may not yet listen for (the link started the app, or the page loads).
    if (auto links = std::dynamic_pointer_cast<appshell::plugins::DeepLinkPlugin>(app.plugin("deep-link")))
        links->hand_to_page("main", "deep-link", *text);
}

void register_deep_link_handler(const appshell::AppHandle& app) {
    // The plug-in is always registered; its handle is what delivers the openings.
    if (!app.plugin("deep-link")) return;
    // A weak handle: the listener lives inside the application it refers to.
    std::weak_ptr<const appshell::AppHandle> weak = app.shared_from_this();
    app.listen(appshell::plugins::kDeepLinkEvent, [weak](const appshell::Event& e) {
        if (auto self = weak.lock()) handle_deep_link(*self, e);
    });
}

}  // namespace tesmors
