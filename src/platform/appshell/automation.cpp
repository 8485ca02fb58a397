// Automation (WebDriver) sessions, for tests that drive the real app: on only when the app was
// started with "--automation".
#include "platform/appshell/shell_private.hpp"

namespace appshell::detail {

void ShellApp::enable_automation() {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* s, gpointer self) {
                         static_cast<ShellApp*>(self)->on_automation_started(s);
                     }),
                     this);
}

void ShellApp::on_automation_started(WebKitAutomationSession* session) {
    ApplicationInfo info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), "tesmors");
    webkit_application_info_set_version(info.get(), context_->package.version_major, context_->package.version_minor,
                                        context_->package.version_patch);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                         return static_cast<ShellApp*>(self)->on_automation_create_view();
                     }),
                     this);
}

// The first automation view is the main window's own, so tests drive the real app.
WebKitWebView* ShellApp::on_automation_create_view() {
    if (!automation_.main_view_given) {
        automation_.main_view_given = true;
        if (auto w = find("main")) return w->view;
    }
    WindowConfig c;
    c.label = "automation-" + std::to_string(++automation_.windows);
    c.title = c.label;
    if (auto r = create_window_now(c); !r) return nullptr;
    return find(c.label)->view;
}

}  // namespace appshell::detail
