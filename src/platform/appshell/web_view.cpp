// Web views: the web context that all windows share (storage, schemes, automation) and each
// window's view with the page API scripts, settings and navigation policy.
#include "common/print.hpp"
#include "platform/appshell/asset_protocol.hpp"
#include "platform/appshell/paths.hpp"
#include "platform/appshell/shell_private.hpp"

namespace appshell::scripts {
extern const std::string_view bridge;
}

namespace appshell::detail {

namespace {

// Only the app's own pages, top frame only, get the page API.
const char* const kOwnPages[] = {"appshell://localhost/*", nullptr};

std::string internals_script(const Context& context, const std::string& label) {
    json v = {{"label", label}};
    if (asset_protocol::ensure_started(context.asset_scope_allow, context.asset_scope_deny))
        v["assetPrefix"] = asset_protocol::url_prefix();
    return "window.__APPSHELL_INTERNALS__ = Object.assign(window.__APPSHELL_INTERNALS__ || {}, " + v.dump() + ");";
}

void add_script(WebKitUserContentManager* ucm, const std::string& source) {
    UserScript s(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kOwnPages, nullptr));
    webkit_user_content_manager_add_script(ucm, s.get());
}

// The message handler lives in a world of its own: no page script, and no frame, can reach it;
// only the relay injected there, into the app's own top-level pages.
void add_bridge(WebKitUserContentManager* ucm) {
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeHandler, kBridgeWorld);
    const std::string source(scripts::bridge);
    UserScript s(webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, kOwnPages,
                                                  nullptr));
    webkit_user_content_manager_add_script(ucm, s.get());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    // The app never opens windows of its own and never leaves its origin.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri || !is_app_uri(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "it crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "it went over its memory limit";
        default:
            return "it was ended";
    }
}

}  // namespace

// Both windows are transparent and undecorated: a page left blank shows nothing at all, so it is
// loaded again, each time it ends, and the app learns whose it was.
void ShellApp::on_page_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason) {
    if (exiting_) return;
    auto w = find_by_view(view);
    if (!w) return;
    tesmors::print_err("The page of the window " + w->label + " ended (" + termination_text(reason) +
                       "); loading it again");
    // The page's own address, or the window's first one if it had none of the app's yet.
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && std::string_view(uri).rfind(std::string(kOrigin) + "/", 0) == 0) {
        webkit_web_view_reload(view);
    } else {
        webkit_web_view_load_uri(view, first_page_uri(w->config).c_str());
    }
    if (page_gone_) page_gone_(*this, w->label);
}

void ShellApp::setup_web_context() {
    // Decided once, for every window of this run.
    if (compositing_probe_.valid()) compositing_ = compositing_probe_.get();
    auto base = paths::app_data_dir(context_->identifier) / "webview";
    auto cache = paths::app_cache_dir(context_->identifier) / "webview";
    auto dm = gobj::adopt(webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                                          cache.c_str(), nullptr));
    web_context_ = gobj::adopt(webkit_web_context_new_with_website_data_manager(dm.get()));
    webkit_web_context_register_uri_scheme(
        web_context_.get(), kScheme,
        +[](WebKitURISchemeRequest* req, gpointer self) { static_cast<ShellApp*>(self)->on_scheme_request(req); }, this,
        nullptr);
    webkit_web_context_register_uri_scheme(
        web_context_.get(), kIpcScheme,
        +[](WebKitURISchemeRequest* req, gpointer self) {
            const char* p = webkit_uri_scheme_request_get_path(req);
            static_cast<ShellApp*>(self)->on_ipc(req, p && *p == '/' ? p + 1 : "");
        },
        this, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);
    webkit_security_manager_register_uri_scheme_as_secure(sm, kIpcScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kIpcScheme);
    if (automation_.enabled) enable_automation();
}

WebKitWebView* ShellApp::new_web_view(WindowImpl& w) {
    const WindowConfig& c = w.config;
    auto ucm = gobj::adopt(webkit_user_content_manager_new());
    add_bridge(ucm.get());
    add_script(ucm.get(), internals_script(*context_, c.label));
    if (context_->with_global_page_api)
        for (const auto& s : context_->global_api_scripts) add_script(ucm.get(), s);
    for (const auto& p : plugins_)
        if (auto s = p->page_script()) add_script(ucm.get(), *s);
    auto policies = gobj::adopt(webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    // Floating: the window that the view is added to takes it.
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
                                     ucm.get(), "is-controlled-by-automation", automation_.enabled ? TRUE : FALSE,
                                     "website-policies", policies.get(), nullptr));
    w.view = view;
    g_object_set_data(G_OBJECT(ucm.get()), "appshell-view", view);
    g_signal_connect(ucm.get(), (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager* m, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                         auto* v = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(m), "appshell-view"));
                         static_cast<ShellApp*>(self)->on_message(v, value, reply);
                         return TRUE;
                     }),
                     this);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, c.devtools);
    webkit_settings_set_enable_javascript(settings, !c.javascript_disabled);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (compositing_ == gl::Compositing::software)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (c.user_agent) webkit_settings_set_user_agent(settings, c.user_agent->c_str());
    if (c.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), this);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer self) {
                         static_cast<ShellApp*>(self)->on_page_gone(v, reason);
                     }),
                     this);
    // window.close() from the page or an automation session closing its window.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                         if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v)); GTK_IS_WINDOW(top))
                             gtk_widget_destroy(top);
                     }),
                     nullptr);
    g_signal_connect(
        view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* ev, gpointer data) -> gboolean {
            static_cast<WindowImpl*>(data)->last_press.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(ev)));
            return FALSE;  // the page still gets the press
        }),
        &w);
    // A drag starts only from a press that is still held.
    g_signal_connect(view, "button-release-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer data) -> gboolean {
                         static_cast<WindowImpl*>(data)->last_press.reset();
                         return FALSE;
                     }),
                     &w);
    return view;
}

}  // namespace appshell::detail
