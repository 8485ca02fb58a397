#pragma once
// Serves page requests of the app's scheme from the embedded asset table.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "context/asset_table.hpp"
#include "platform/appshell/context.hpp"

namespace tesmors {

using CspMap = std::unordered_map<std::string, std::vector<std::string>>;

// Stands in the policy for the asset protocol's http origin, whose port is known only once the
// loopback server runs; replaced when a page is served (dropped if there is no server).
inline constexpr std::string_view kAssetHttpOriginSource = "{asset-protocol-http-origin}";

// "%XX" decoded to its byte; a "%" without two hex digits after it is kept as it is.
std::string percent_decode(std::string_view s);

// The keys tried for a request path, in order: the path, path + ".html", path + "/index.html",
// "/index.html".
std::vector<std::string> lookup_candidates(std::string_view raw_path);

class EmbeddedAssetResolver : public appshell::AssetResolver {
public:
    // `media_origin` gives the asset protocol's http origin ("" when it is not running).
    EmbeddedAssetResolver(const EmbeddedAssetTable& table, CspMap csp, std::function<std::string()> media_origin);

    std::optional<appshell::Asset> resolve(std::string_view raw_path) const override;

    // The policy header sent with the HTML page stored under `key`.
    std::string page_policy(std::string_view key) const;

private:
    const EmbeddedAssetTable& table_;
    CspMap csp_;
    std::function<std::string()> media_origin_;
};

}  // namespace tesmors
