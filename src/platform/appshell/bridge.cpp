// The command bridge: calls arrive as POST requests to the ipc scheme, are checked for their
// origin and grant, and go to a plug-in or the app's command handler; the answer is the
// response.
#include <libsoup/soup.h>

#include <cctype>
#include <cstring>

#include "platform/appshell/main_thread.hpp"
#include "platform/appshell/runtime.hpp"
#include "platform/appshell/shell_private.hpp"

namespace appshell::detail {

namespace {

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit((unsigned char)s[i + 1]) &&
            std::isxdigit((unsigned char)s[i + 2])) {
            out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string read_body(WebKitURISchemeRequest* req) {
    std::string body;
    auto in = gobj::adopt(webkit_uri_scheme_request_get_http_body(req));
    if (!in) return body;
    char buf[16384];
    for (;;) {
        gssize n = g_input_stream_read(in.get(), buf, sizeof buf, nullptr, nullptr);
        if (n <= 0) break;
        body.append(buf, static_cast<size_t>(n));
    }
    return body;
}

}  // namespace

void ShellApp::on_ipc(WebKitURISchemeRequest* req, const std::string& encoded_name) {
    const Headers cors = {{"Access-Control-Allow-Origin", kOrigin}};
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    // Only pages served by the app's own scheme may call the host.
    if (!origin || std::strcmp(origin, kOrigin) != 0)
        return finish_request(req, 403, "application/json", json("Calls from this origin are not allowed").dump());
    if (method && std::strcmp(method, "OPTIONS") == 0)
        return finish_request(req, 204, "text/plain", "",
                              {{"Access-Control-Allow-Origin", kOrigin},
                               {"Access-Control-Allow-Methods", "POST"},
                               {"Access-Control-Allow-Headers", "Content-Type"}});
    if (!method || std::strcmp(method, "POST") != 0)
        return finish_request(req, 405, "application/json", json("Commands are called with POST").dump(), cors);
    auto w = find_by_view(webkit_uri_scheme_request_get_web_view(req));

    Invoke inv;
    inv.message.command = percent_decode(encoded_name);
    inv.message.window_label = w ? w->label : "";
    inv.message.local = true;
    std::string body = read_body(req);
    inv.message.payload = body.empty() ? json::object() : json::parse(body, nullptr, false);
    if (inv.message.payload.is_discarded()) inv.message.payload = json();
    // Answered on the main loop, whichever thread answers; the request's reference moves with
    // the answer, so it is dropped there too.
    auto request = gobj::Ref<WebKitURISchemeRequest>::retain(req);
    inv.resolver = Resolver([request = std::move(request), cors](bool ok, std::string text) mutable {
        main_thread::post([request = std::move(request), ok, text = std::move(text), cors]() mutable {
            finish_request(request.get(), ok ? 200 : 400, "application/json", std::move(text), cors);
        });
    });
    inv.app = shared_from_this();
    dispatch(std::move(inv));
}

void ShellApp::dispatch(Invoke inv) const {
    const std::string& cmd = inv.message.command;
    if (cmd.rfind("plugin:", 0) == 0) {
        auto bar = cmd.find('|');
        std::string name = bar == std::string::npos ? cmd.substr(7) : cmd.substr(7, bar - 7);
        std::string sub = bar == std::string::npos ? "" : cmd.substr(bar + 1);
        bool granted =
            context_->authority && context_->authority->allowed(cmd, inv.message.window_label, inv.message.local);
        if (!granted) return inv.resolver.reject(cmd + " not allowed. Command not found or not granted to this window");
        auto p = plugin(name);
        if (!p) return inv.resolver.reject(command_not_found(cmd));
        auto shared = std::make_shared<Invoke>(std::move(inv));
        runtime::spawn([p, sub, shared] {
            if (!p->handle(sub, *shared)) shared->resolver.reject(command_not_found(shared->message.command));
        });
        return;
    }
    std::string name = cmd;
    if (!invoke_handler_ || !invoke_handler_(inv)) inv.resolver.reject(command_not_found(name));
}

}  // namespace appshell::detail
