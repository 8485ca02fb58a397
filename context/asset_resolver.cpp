/*
 * Maps request paths of the app's scheme onto keys of the embedded asset table and decompresses
 * the first key found. For HTML pages it also builds the security policy header. lookup_candidates
 * sets the key order. page_policy fills the media-origin placeholder and adds the page's script
 * and style hashes before rendering.
 */
#include "context/asset_resolver.hpp"

#include "platform/appshell/asset_protocol.hpp"

namespace tesmors {

namespace {

// -1 marks a non-hex character, which makes percent_decode keep the '%' literally.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::vector<std::string> lookup_candidates(std::string_view raw_path) {
    std::string path = percent_decode(raw_path);
    // Only one leading and one trailing slash are removed: "/docs/" becomes "docs" and gives
    // "/docs", "/docs.html", "/docs/index.html" and "/index.html". Because of the last fallback,
    // any path not found serves the root page.
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) path = "index.html";
    const std::string key = "/" + path;
    return {key, key + ".html", key + "/index.html", "/index.html"};
}

EmbeddedAssetResolver::EmbeddedAssetResolver(const EmbeddedAssetTable& table, CspMap csp,
                                             std::function<std::string()> media_origin)
    : table_(table), csp_(std::move(csp)), media_origin_(std::move(media_origin)) {}

// Works on a copy, so the stored policy keeps its placeholder for the next call, which asks
// media_origin_ again.
std::string EmbeddedAssetResolver::page_policy(std::string_view key) const {
    CspMap csp = csp_;
    const std::string origin = media_origin_ ? media_origin_() : std::string();
    for (auto& [_, sources] : csp) {
        for (auto it = sources.begin(); it != sources.end();) {
            if (*it != kAssetHttpOriginSource) {
                ++it;
            } else if (origin.empty()) {
                it = sources.erase(it);
            } else {
                *it++ = origin;
            }
        }
    }
    std::vector<std::string> script_src, style_src;
    // Script hashes go to render_csp separately; style hashes are appended to style-src, which is
    // created if absent.
    for (const auto& h : table_.script_hashes(key))
        (h.kind == CspHashKind::Script ? script_src : style_src).emplace_back(h.source);
    if (!style_src.empty()) {
        auto& styles = csp["style-src"];
        styles.insert(styles.end(), style_src.begin(), style_src.end());
    }
    return appshell::render_csp(csp, script_src);
}

std::optional<appshell::Asset> EmbeddedAssetResolver::resolve(std::string_view raw_path) const {
    for (const auto& key : lookup_candidates(raw_path)) {
        auto bytes = table_.get(key);
        if (!bytes) continue;
        appshell::Asset asset;
        asset.bytes = std::move(*bytes);
        asset.mime_type = appshell::asset_protocol::mime_type_for(key);
        // Only keys ending in ".html" get a policy, and none at all when the context has no
        // policy; the "/index.html" fallback counts as such a key.
        if (ends_with(key, ".html") && !csp_.empty()) asset.csp = page_policy(key);
        return asset;
    }
    return std::nullopt;
}

}  // namespace tesmors
