// The command bridge. Calls arrive as script messages from the bridge's own script world, which
// only the app's own top-level pages have, or as POST requests to the ipc scheme, checked for
// their origin. Either way they are checked for their grant and go to a plug-in or the app's
// command handler. Binary answers always travel as the body of an ipc response.
#include <libsoup/soup.h>
#include <sodium.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/appshell/asset_protocol.hpp"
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

json parse_payload(std::string_view body) {
    if (body.empty()) return json::object();
    json payload = json::parse(body, nullptr, false);
    return payload.is_discarded() ? json() : payload;
}

constexpr const char* kRefused = "Calls from this origin are not allowed";
constexpr const char* kAnswerPath = "answer/";
constexpr const char* kFileChanged = "Failed to read file: it changed while it was read";
constexpr const char* kIpcAnswerPrefix = "ipc://localhost/answer/";
// Bytes that the page has not fetched by then are dropped (its page is gone).
constexpr auto kHoldFor = std::chrono::seconds(60);

using MessageReply = std::shared_ptr<WebKitScriptMessageReply>;

// What answering a page's message needs; released on the main loop only.
struct PageReply {
    MessageReply reply;
    gobj::Ref<JSCContext> context;
    gobj::Ref<WebKitWebView> view;
};

void reply_text(const MessageReply& reply, JSCContext* context, const std::string& text) {
    auto value =
        gobj::adopt(jsc_value_new_string_from_bytes(context, gobj::Bytes(g_bytes_new(text.data(), text.size())).get()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
}

}  // namespace

std::string HeldAnswers::hold(std::string bytes, WebKitWebView* view) {
    if (sodium_init() < 0) std::abort();
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    std::erase_if(held_, [&](const auto& kv) { return kv.second.until < now; });
    held_[hex] = Held{std::move(bytes), view, now + kHoldFor};
    return hex;
}

std::optional<std::string> HeldAnswers::take(const std::string& token, WebKitWebView* view) {
    std::lock_guard lock(mutex_);
    auto it = held_.find(token);
    if (it == held_.end() || it->second.view != view) return std::nullopt;
    std::string bytes = std::move(it->second.bytes);
    held_.erase(it);
    return bytes;
}

void ShellApp::on_ipc(WebKitURISchemeRequest* req, const std::string& encoded_name) {
    const Headers cors = {{"Access-Control-Allow-Origin", kOrigin}};
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    // Only pages served by the app's own scheme may call the host.
    if (!origin || std::strcmp(origin, kOrigin) != 0)
        return finish_request(req, 403, "application/json", json(kRefused).dump());
    if (method && std::strcmp(method, "OPTIONS") == 0)
        return finish_request(req, 204, "text/plain", "",
                              {{"Access-Control-Allow-Origin", kOrigin},
                               {"Access-Control-Allow-Methods", "POST"},
                               {"Access-Control-Allow-Headers", "Content-Type"}});
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
    // Bytes of an answer given by message, fetched once by the page they were meant for.
    if (method && std::strcmp(method, "GET") == 0 && encoded_name.rfind(kAnswerPath, 0) == 0) {
        auto bytes = held_answers_.take(encoded_name.substr(std::strlen(kAnswerPath)), view);
        if (!bytes) return finish_request(req, 404, "application/json", json("No such answer").dump(), cors);
        return finish_request(req, 200, "application/octet-stream", std::move(*bytes), cors);
    }
    if (!method || std::strcmp(method, "POST") != 0)
        return finish_request(req, 405, "application/json", json("Commands are called with POST").dump(), cors);
    auto w = find_by_view(view);

    Invoke inv;
    inv.message.command = percent_decode(encoded_name);
    inv.message.window_label = w ? w->label : "";
    inv.message.local = true;
    inv.message.payload = parse_payload(read_body(req));
    // Answered on the main loop, whichever thread answers; the request's reference moves with
    // the answer, so it is dropped there too.
    auto request = gobj::Ref<WebKitURISchemeRequest>::retain(req);
    inv.resolver = Resolver([request = std::move(request), cors](bool ok, std::string text, Resolver::Body body,
                                                                 std::shared_ptr<FileBody> file) mutable {
        // A scheme's body is taken from memory.
        if (ok && file) {
            if (auto bytes = file->take_all()) {
                text = std::move(*bytes);
                body = Resolver::Body::bytes;
            } else {
                ok = false;
                text = json(kFileChanged).dump();
            }
        }
        main_thread::post([request = std::move(request), ok, text = std::move(text), body, cors]() mutable {
            const bool bytes = ok && body == Resolver::Body::bytes;
            finish_request(request.get(), ok ? 200 : 400, bytes ? "application/octet-stream" : "application/json",
                           std::move(text), cors);
        });
    });
    inv.app = shared_from_this();
    dispatch(std::move(inv));
}

void ShellApp::on_message(WebKitWebView* view, JSCValue* value, WebKitScriptMessageReply* message_reply) {
    MessageReply reply(webkit_script_message_reply_ref(message_reply), webkit_script_message_reply_unref);
    auto context = gobj::Ref<JSCContext>::retain(jsc_value_get_context(value));
    // The bridge's world is only in the app's own pages; a view that has left them, or a
    // message that is not the bridge's, runs nothing.
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    const bool own_page =
        uri && (std::strcmp(uri, kOrigin) == 0 || std::string_view(uri).starts_with(std::string(kOrigin) + "/"));
    if (!own_page || !jsc_value_is_string(value)) return reply_text(reply, context.get(), "e" + json(kRefused).dump());
    // "<encoded command>\n<JSON arguments>"
    std::string text;
    {
        char* s = jsc_value_to_string(value);
        text = s ? s : "";
        g_free(s);
    }
    const auto nl = text.find('\n');
    auto w = find_by_view(view);

    Invoke inv;
    inv.message.command = percent_decode(std::string_view(text).substr(0, nl));
    inv.message.window_label = w ? w->label : "";
    inv.message.local = true;
    inv.message.payload =
        nl == std::string::npos ? json::object() : parse_payload(std::string_view(text).substr(nl + 1));
    // The answer may come on a worker: the page's objects move with it to the main loop, so the
    // worker never lets go of the last reference (GTK and JavaScriptCore objects are freed there).
    auto page = std::make_shared<PageReply>(PageReply{reply, context, gobj::Ref<WebKitWebView>::retain(view)});
    inv.resolver =
        Resolver([this, page](bool ok, std::string text, Resolver::Body body, std::shared_ptr<FileBody> file) mutable {
            // A file's bytes are read as the page fetches them from the media server; without it,
            // they are read here first.
            if (ok && file) {
                if (auto url = asset_protocol::hold_file(file, kOrigin)) {
                    text = std::move(*url);
                    body = Resolver::Body::file;
                } else if (auto bytes = file->take_all()) {
                    text = std::move(*bytes);
                    body = Resolver::Body::bytes;
                } else {
                    ok = false;
                    text = json(kFileChanged).dump();
                }
            }
            main_thread::post([this, page = std::move(page), ok, text = std::move(text), body]() mutable {
                auto* context = page->context.get();
                if (ok && body == Resolver::Body::file) return reply_text(page->reply, context, "b" + text);
                // Bytes wait for one fetch: from the media server (loopback HTTP reads big bodies
                // many times faster than a custom scheme), or from the ipc scheme without it.
                if (ok && body == Resolver::Body::bytes) {
                    if (auto url = asset_protocol::hold(std::move(text), kOrigin))
                        return reply_text(page->reply, context, "b" + *url);
                    return reply_text(
                        page->reply, context,
                        "b" + std::string(kIpcAnswerPrefix) + held_answers_.hold(std::move(text), page->view.get()));
                }
                reply_text(page->reply, context, (ok ? "r" : "e") + text);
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
