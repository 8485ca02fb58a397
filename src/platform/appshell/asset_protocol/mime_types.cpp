// Media types of served files, by their extension.
#include <string>
#include <unordered_map>

#include "platform/appshell/asset_protocol.hpp"
#include "platform/appshell/asset_protocol/request.hpp"

namespace appshell::asset_protocol {

// The extension is looked for in the last path segment only, so a dot in a folder name never
// counts: "a.d/readme" has none and gets application/octet-stream.
std::string mime_type_for(std::string_view path) {
    // Keys are lower case and the lookup lowers the extension, so "PHOTO.JPG" finds "jpg"; the
    // table is built once, on the first call.
    static const std::unordered_map<std::string, std::string> kTypes = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"xml", "application/xml"},
        {"wasm", "application/wasm"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"avif", "image/avif"},
        {"ico", "image/x-icon"},
        {"bmp", "image/bmp"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"wav", "audio/wav"},
        {"m4a", "audio/mp4"},
        {"mp3", "audio/mpeg"},
        {"aac", "audio/aac"},
        {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},
        {"opus", "audio/ogg"},
        {"flac", "audio/flac"},
        {"weba", "audio/webm"},
        {"webm", "video/webm"},
        {"mp4", "video/mp4"},
        {"mov", "video/quicktime"},
        {"pdf", "application/pdf"},
    };
    const auto slash = path.find_last_of('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    // A dot at index 0 is a hidden name such as ".profile", taken as having no extension; a
    // trailing dot leaves an empty extension, which no key matches.
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    const auto it = kTypes.find(detail::lower(name.substr(dot + 1)));
    // Only the last dot counts: "a.tar.gz" looks up "gz", and any extension not in the table falls
    // back to application/octet-stream.
    return it == kTypes.end() ? "application/octet-stream" : it->second;
}

}  // namespace appshell::asset_protocol
