#pragma once
// Native handles for plug-ins that talk to GTK directly. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

namespace appshell::native {

GtkWindow* window(std::string_view label);        // nullptr when absent
WebKitWebView* web_view(std::string_view label);  // nullptr when absent
GtkApplication* application();

}  // namespace appshell::native
