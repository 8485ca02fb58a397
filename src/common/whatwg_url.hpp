#pragma once
// Absolute URLs parsed and serialised as browsers do (the WHATWG URL Standard's basic parser
// without a base URL), so the host and the page agree on a URL's text form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmors::url {

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username, password;
    std::optional<std::string> host;    // serialised host; absent for "scheme:path" URLs
    std::optional<std::uint16_t> port;  // absent when the scheme's default
    bool opaque_path = false;
    std::string path;                   // opaque path
    std::vector<std::string> segments;  // otherwise
    std::optional<std::string> query, fragment;

    bool special() const;
    std::string href() const;
};

// nullopt when `input` is not a valid absolute URL.
std::optional<Url> parse(std::string_view input);

}  // namespace tesmors::url
