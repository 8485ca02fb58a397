// The web view's own floor for a command round trip: a minimal page calling a script-message
// handler that answers at once on the main loop, and the same through a custom-scheme fetch.
// Prints one JSON line: {"message": {...}, "fetch": {...}, "body": ms, "httpBody": ms}, the first
// two with median, p99 (ms, 1,000 sequential calls) and concurrent (ms for 1,000 calls at once,
// the median of five runs),
// the last two the time to read a 34 MB binary body from a custom scheme and from a loopback HTTP
// server (cross-origin, as the app's page reads it from the media server).
// Run under scripts/with-test-env.sh; bench/bridge_bench.mjs runs it beside the app's figures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kPage =
    R"html(<!doctype html><html><body><script src="round_trip.js"></script><script>(async () => {
  const h = window.webkit.messageHandlers.floor;
  const message = await measure(() => h.postMessage('get_timer_state\n{}'), 1000);
  const fetched = await measure(() => fetch('floor://page/call', { method: 'POST', body: '{}' }).then((r) => r.text()), 1000);
  // A one-hour M4A's size as a binary body, read with arrayBuffer().
  async function body(url) {
    const runs = [];
    for (let i = 0; i < 5; i++) {
      const t = performance.now();
      await fetch(url, { cache: 'no-store' }).then((r) => r.arrayBuffer());
      runs.push(performance.now() - t);
    }
    return runs.sort((a, b) => a - b)[2];
  }
  const scheme = await body('floor://page/bytes');
  const http = await body('http://127.0.0.1:' + location.hash.slice(1) + '/bytes');
  window.webkit.messageHandlers.done.postMessage(JSON.stringify({ message, fetch: fetched, body: scheme, httpBody: http }));
})();
</script></body></html>)html";

constexpr gsize kBodyBytes = 34u * 1000 * 1000;
constexpr const char* kAnswer = R"({"is_recording":false,"elapsed_seconds":0,"title":""})";

// A plain loopback HTTP server that answers every request with the body; returns its port.
int serve_body(const std::vector<char>& body) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        std::abort();
    std::thread([s, &body] {
        for (;;) {
            int c = accept(s, nullptr, nullptr);
            if (c < 0) continue;
            std::thread([c, &body] {
                const std::string head =
                    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                    std::to_string(body.size()) +
                    "\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-store\r\n\r\n";
                for (std::string req;;) {
                    char buf[4096];
                    while (req.find("\r\n\r\n") == std::string::npos) {
                        ssize_t n = read(c, buf, sizeof buf);
                        if (n <= 0) return (void)close(c);
                        req.append(buf, size_t(n));
                    }
                    req.erase(0, req.find("\r\n\r\n") + 4);
                    if (write(c, head.data(), head.size()) != ssize_t(head.size())) return (void)close(c);
                    for (size_t off = 0; off < body.size();) {
                        ssize_t n = write(c, body.data() + off, body.size() - off);
                        if (n <= 0) return (void)close(c);
                        off += size_t(n);
                    }
                }
            }).detach();
        }
    }).detach();
    return ntohs(a.sin_port);
}

void finish(WebKitURISchemeRequest* req, const char* type, const char* body) {
    GInputStream* in = g_memory_input_stream_new_from_data(g_strdup(body), -1, g_free);
    webkit_uri_scheme_request_finish(req, in, -1, type);
    g_object_unref(in);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    // Not zeros: a body of fresh pages that must really be read, as a file's bytes are.
    static std::vector<char> http_body(kBodyBytes);
    for (gsize i = 0; i < kBodyBytes; ++i) http_body[i] = char(i * 2654435761u >> 24);
    const int port = serve_body(http_body);
    WebKitWebContext* ctx = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(
        ctx, "floor",
        +[](WebKitURISchemeRequest* req, gpointer) {
            const char* path = webkit_uri_scheme_request_get_path(req);
            if (path && std::string(path) == "/call") return finish(req, "application/json", kAnswer);
            if (path && std::string(path) == "/bytes") {
                auto* data = static_cast<char*>(g_malloc(kBodyBytes));
                for (gsize i = 0; i < kBodyBytes; ++i) data[i] = char(i * 2654435761u >> 24);
                GBytes* bytes = g_bytes_new_take(data, kBodyBytes);
                GInputStream* in = g_memory_input_stream_new_from_bytes(bytes);
                webkit_uri_scheme_request_finish(req, in, kBodyBytes, "application/octet-stream");
                g_object_unref(in);
                g_bytes_unref(bytes);
                return;
            }
            if (path && std::string(path) == "/round_trip.js") {
                // The app's bench measures with the same script.
                gchar* script = nullptr;
                if (!g_file_get_contents(TESMORS_SOURCE_DIR "/bench/round_trip.js", &script, nullptr, nullptr))
                    std::abort();
                finish(req, "text/javascript", script);
                g_free(script);
                return;
            }
            finish(req, "text/html", kPage);
        },
        nullptr, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sm, "floor");
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "floor", nullptr);
    webkit_user_content_manager_register_script_message_handler(ucm, "done");
    // Answered from the main loop, as the app answers from its workers.
    g_signal_connect(ucm, "script-message-with-reply-received::floor",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer) -> gboolean {
                         webkit_script_message_reply_ref(reply);
                         g_object_ref(value);
                         g_idle_add_full(
                             G_PRIORITY_DEFAULT,
                             +[](gpointer p) -> gboolean {
                                 auto* pair = static_cast<std::pair<WebKitScriptMessageReply*, JSCValue*>*>(p);
                                 JSCValue* v = jsc_value_new_string(jsc_value_get_context(pair->second), kAnswer);
                                 webkit_script_message_reply_return_value(pair->first, v);
                                 g_object_unref(v);
                                 webkit_script_message_reply_unref(pair->first);
                                 g_object_unref(pair->second);
                                 delete pair;
                                 return G_SOURCE_REMOVE;
                             },
                             new std::pair<WebKitScriptMessageReply*, JSCValue*>(reply, value), nullptr);
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(ucm, "script-message-received::done",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
                         char* s = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
                         std::printf("%s\n", s);
                         std::fflush(stdout);
                         g_free(s);
                         gtk_main_quit();
                     }),
                     nullptr);
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 400, 300);
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
    // The same compositing choice as the app makes here (TESMORS_GL=hardware keeps it on).
    const char* gl = std::getenv("TESMORS_GL");
    if (!gl || std::string(gl) != "hardware")
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    gtk_widget_show_all(win);
    webkit_web_view_load_uri(view, ("floor://page/#" + std::to_string(port)).c_str());
    gtk_main();
    return 0;
}
