// The app's own scheme: pages and files of the embedded front-end, with their policy header.
#include <libsoup/soup.h>

#include "platform/appshell/shell_private.hpp"

namespace appshell::detail {

// Answers a custom-scheme request with the given status, body and headers. The body is moved into
// a heap string whose lifetime the GBytes owns, so the stream reads it without a copy, and the
// free function deletes it once WebKit lets go of the bytes.
void finish_request(WebKitURISchemeRequest* req, int status, const std::string& mime, std::string body,
                    const Headers& extra_headers) {
    auto* holder = new std::string(std::move(body));
    gobj::Bytes bytes(g_bytes_new_with_free_func(
        holder->data(), holder->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, holder));
    auto stream = gobj::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto resp =
        gobj::adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(resp.get(), static_cast<guint>(status), nullptr);
    // Navigation reads the bare media type; fetch reads the header.
    webkit_uri_scheme_response_set_content_type(resp.get(), mime.substr(0, mime.find(';')).c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Content-Type", mime.c_str());
    // Every reply from this scheme carries no-store. The extra headers are appended after it, so a
    // repeated name adds a second value rather than replacing the first.
    soup_message_headers_append(h, "Cache-Control", "no-store");
    for (const auto& [k, v] : extra_headers) soup_message_headers_append(h, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(resp.get(), h);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(req, resp.get());
}

void ShellApp::on_scheme_request(WebKitURISchemeRequest* req) const {
    // A request with no path is resolved as "/".
    std::string path = webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "/";
    std::optional<Asset> asset;
    if (context_->assets) asset = context_->assets->resolve(path);
    // Both cases end in a plain-text 404: no asset resolver at all, or no asset for this path.
    if (!asset) return finish_request(req, 404, "text/plain", "not found");
    Headers headers;
    if (asset->csp) headers.emplace_back("Content-Security-Policy", *asset->csp);
    // An asset with no media type is sent as application/octet-stream. Its bytes are copied into a
    // string that finish_request then takes over.
    finish_request(req, 200, asset->mime_type.empty() ? "application/octet-stream" : asset->mime_type,
                   std::string(asset->bytes.begin(), asset->bytes.end()), headers);
}

}  // namespace appshell::detail
