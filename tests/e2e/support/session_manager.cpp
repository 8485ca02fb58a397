// A stand-in of the desktop's session manager on the session bus (org.gnome.SessionManager, the
// interface GTK's applications register with): clients register, inhibit and uninhibit, and on
// SIGUSR1 the session ends as a log-out that goes ahead despite the inhibitors does
// (QueryEndSession, then EndSession to every client). Each call is written as one JSON line to
// the file named by the first argument. Prints "ready" once it owns the name.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// Introspection for the manager object at /org/gnome/SessionManager; on_call answers the five
// methods declared here.
const char* kXml = R"(<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="s" name="client_startup_id" direction="in"/>
      <arg type="o" name="client_id" direction="out"/>
    </method>
    <method name="UnregisterClient">
      <arg type="o" name="client_id" direction="in"/>
    </method>
    <method name="Inhibit">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="u" name="toplevel_xid" direction="in"/>
      <arg type="s" name="reason" direction="in"/>
      <arg type="u" name="flags" direction="in"/>
      <arg type="u" name="inhibit_cookie" direction="out"/>
    </method>
    <method name="Uninhibit">
      <arg type="u" name="inhibit_cookie" direction="in"/>
    </method>
    <method name="IsInhibited">
      <arg type="u" name="flags" direction="in"/>
      <arg type="b" name="is_inhibited" direction="out"/>
    </method>
  </interface>
</node>)";

// Interface exported on each client object that RegisterClient creates; only EndSessionResponse is
// answered, and emit_to_clients sends QueryEndSession and EndSession on it.
const char* kClientXml = R"(<node>
  <interface name="org.gnome.SessionManager.ClientPrivate">
    <method name="EndSessionResponse">
      <arg type="b" name="is_ok" direction="in"/>
      <arg type="s" name="reason" direction="in"/>
    </method>
    <signal name="Stop"/>
    <signal name="QueryEndSession"><arg type="u" name="flags"/></signal>
    <signal name="EndSession"><arg type="u" name="flags"/></signal>
    <signal name="CancelEndSession"/>
  </interface>
</node>)";

// Opened in main before the loop runs, so every handler can write to it.
FILE* g_calls = nullptr;
GDBusConnection* g_bus = nullptr;
// Parsed once in main and kept for the whole process, since every client registration uses its
// first interface.
GDBusNodeInfo* g_client_info = nullptr;
std::map<std::string, guint> g_clients;  // object path -> registration
std::map<guint, guint> g_inhibits;       // cookie -> flags
// Pre-incremented before use, so the first cookie is 1 and the first client path ends in Client1.
guint g_next_cookie = 0;
int g_next_client = 0;

void write_line(const std::string& json) {
    std::fprintf(g_calls, "%s\n", json.c_str());
    // Flushed per line so a test reading the file sees each call as soon as it is handled, even if
    // this process is then killed.
    std::fflush(g_calls);
}

std::string quoted(const char* s) {
    // g_strescape turns quotes, backslashes and control characters into backslash escapes; its
    // result must be released with g_free.
    gchar* escaped = g_strescape(s, nullptr);
    std::string out = std::string("\"") + escaped + "\"";
    g_free(escaped);
    return out;
}

void on_client_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method,
                    GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    // Any other method on a client object gets the empty success reply below without being logged.
    if (g_strcmp0(method, "EndSessionResponse") == 0) {
        gboolean ok = FALSE;
        const gchar* reason = nullptr;
        // The &s form borrows the string from params, so nothing needs freeing.
        g_variant_get(params, "(b&s)", &ok, &reason);
        // The client is named by the object path the call arrived on, which is the path
        // RegisterClient returned.
        write_line(std::string("{\"call\":\"EndSessionResponse\",\"client\":") + quoted(path) +
                   ",\"ok\":" + (ok ? "true" : "false") + "}");
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kClientVtable = {on_client_call, nullptr, nullptr, {}};

void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    // Each call gets a new object path, even for an app id already registered; the client
    // interface is exported there on the same connection and the registration id kept under that
    // path.
    if (g_strcmp0(method, "RegisterClient") == 0) {
        const gchar *app_id = nullptr, *startup = nullptr;
        g_variant_get(params, "(&s&s)", &app_id, &startup);
        const std::string path = "/org/gnome/SessionManager/Client" + std::to_string(++g_next_client);
        g_clients[path] = g_dbus_connection_register_object(bus, path.c_str(), g_client_info->interfaces[0],
                                                            &kClientVtable, nullptr, nullptr, nullptr);
        write_line(std::string("{\"call\":\"RegisterClient\",\"app_id\":") + quoted(app_id) +
                   ",\"client\":" + quoted(path.c_str()) + ",\"sender\":" + quoted(sender) + "}");
        // The reply carries the new path as an object path, the client's handle for later calls.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    } else if (g_strcmp0(method, "UnregisterClient") == 0) {
        const gchar* path = nullptr;
        // Only the call is logged: the path stays in g_clients, so later end-session signals still
        // reach it.
        g_variant_get(params, "(&o)", &path);
        write_line(std::string("{\"call\":\"UnregisterClient\",\"client\":") + quoted(path) + "}");
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (g_strcmp0(method, "Inhibit") == 0) {
        const gchar *app_id = nullptr, *reason = nullptr;
        guint xid = 0, flags = 0;
        // Format order follows the declared arguments: app id, window id, reason, flags.
        g_variant_get(params, "(&su&su)", &app_id, &xid, &reason, &flags);
        const guint cookie = ++g_next_cookie;
        g_inhibits[cookie] = flags;
        write_line(std::string("{\"call\":\"Inhibit\",\"app_id\":") + quoted(app_id) + ",\"reason\":" + quoted(reason) +
                   ",\"flags\":" + std::to_string(flags) + ",\"cookie\":" + std::to_string(cookie) + "}");
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
    } else if (g_strcmp0(method, "Uninhibit") == 0) {
        guint cookie = 0;
        g_variant_get(params, "(u)", &cookie);
        // Erasing an unknown cookie does nothing, yet the call is still logged.
        g_inhibits.erase(cookie);
        write_line("{\"call\":\"Uninhibit\",\"cookie\":" + std::to_string(cookie) + "}");
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (g_strcmp0(method, "IsInhibited") == 0) {
        guint flags = 0;
        g_variant_get(params, "(u)", &flags);
        bool held = false;
        // True when any held inhibitor shares a flag bit with the query: flags 4 held and a query
        // of 12 give 4 & 12 = 4, true; a query of 8 gives false. This call is not logged.
        for (const auto& [_, f] : g_inhibits) held |= (f & flags) != 0;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", held));
    } else {
        // Undeclared methods get the standard D-Bus unknown-method error, with the method name as
        // its text.
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

const GDBusInterfaceVTable kVtable = {on_call, nullptr, nullptr, {}};

void emit_to_clients(const char* signal) {
    // A null destination broadcasts the signal from each client path; every signal carries a flags
    // argument of 0.
    for (const auto& [path, _] : g_clients)
        g_dbus_connection_emit_signal(g_bus, nullptr, path.c_str(), "org.gnome.SessionManager.ClientPrivate", signal,
                                      g_variant_new("(u)", 0u), nullptr);
    // Flushing before the log line means a reader who sees the line knows the signals were already
    // sent.
    g_dbus_connection_flush_sync(g_bus, nullptr, nullptr);
    write_line(std::string("{\"signal\":\"") + signal + "\"}");
}

}  // namespace

int main(int argc, char** argv) {
    // Exit codes: 2 for a missing argument or an unopenable log file, 3 when the session bus is
    // unreachable.
    if (argc < 2) return 2;
    // Append mode keeps earlier lines when the same file is reused.
    g_calls = std::fopen(argv[1], "a");
    if (!g_calls) return 2;
    GError* error = nullptr;
    g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!g_bus) return 3;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    g_client_info = g_dbus_node_info_new_for_xml(kClientXml, nullptr);
    // The object is exported before the name is requested, so a client that sees the name appear
    // can call it at once.
    g_dbus_connection_register_object(g_bus, "/org/gnome/SessionManager", info->interfaces[0], &kVtable, nullptr,
                                      nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(
        g_bus, "org.gnome.SessionManager", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer) {
            std::printf("ready\n");
            std::fflush(stdout);
        },
        +[](GDBusConnection*, const gchar*, gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); }, loop,
        nullptr);
    // The user logs out and, shown what holds it, logs out all the same.
    g_unix_signal_add(
        SIGUSR1,
        +[](gpointer) -> gboolean {
            // QueryEndSession goes out at once and EndSession 500 ms later whatever the clients
            // answer; the source stays installed, so each further SIGUSR1 repeats both.
            emit_to_clients("QueryEndSession");
            g_timeout_add(
                500,
                +[](gpointer) -> gboolean {
                    emit_to_clients("EndSession");
                    return G_SOURCE_REMOVE;
                },
                nullptr);
            return G_SOURCE_CONTINUE;
        },
        nullptr);
    g_unix_signal_add(
        SIGTERM, +[](gpointer l) -> gboolean { return g_main_loop_quit(static_cast<GMainLoop*>(l)), G_SOURCE_REMOVE; },
        loop);
    g_main_loop_run(loop);
    return 0;
}
