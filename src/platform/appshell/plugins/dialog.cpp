/*
 * Runs the dialog plug-in's commands. `open` reads its options into OpenOptions and shows a GTK
 * file chooser, while `ask`, `confirm` and `message` read their strings and show a GTK message
 * box. Each dialog is built on the main thread through main_thread::post and is parented to the
 * window the call came from. The call's Resolver moves into a heap PendingAnswer tied to the
 * dialog's response signal. The response handler answers it and destroys the dialog, and the
 * signal's destroy notify deletes the PendingAnswer.
 */
#include "platform/appshell/plugins/dialog.hpp"

#include "platform/appshell/main_thread.hpp"
#include "platform/appshell/native.hpp"
#include "platform/appshell/plugins/args.hpp"

namespace appshell::plugins {

// Letters become a bracket pair of both cases. The glob specials *, ?, [ and ] are bracketed so
// they match only themselves, and any other character passes as it is. Example: "a*" gives
// "*.[aA][*]".
std::string extension_pattern(const std::string& ext) {
    std::string p = "*.";
    for (char c : ext) {
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alpha) {
            if (c == '*' || c == '?' || c == '[' || c == ']')
                p += '[', p += c, p += ']';
            else
                p += c;
            continue;
        }
        // For an ASCII letter, setting bit 0x20 gives the lower case and clearing it gives the
        // upper case: 'M' (0x4D) gives 'm' (0x6D) and 'M'.
        const char lo = static_cast<char>(c | 0x20), up = static_cast<char>(c & ~0x20);
        p += '[', p += lo, p += up, p += ']';
    }
    return p;
}

namespace {

struct OpenOptions {
    bool multiple = false, directory = false;
    std::string title, default_path;
    std::vector<FileFilter> filters;
};

// Reads `options`; rejects and answers false on a wrong shape.
bool read_open_options(Invoke& inv, OpenOptions& o) {
    // With no `options` field, every default stands (one file, no title, no filters), and the call
    // is accepted.
    const json* v = args::field(inv, "options");
    if (!v) return true;
    // bad rejects the call, naming the `options` argument, and returns false, so handle returns at
    // once and opens no dialog.
    auto bad = [&](const char* why) {
        args::reject_arg(inv, "options", why);
        return false;
    };
    if (!v->is_object()) return bad("expected an object");
    // flag and text accept an absent or null key and leave `out` untouched. They fail only on a
    // value of the wrong type.
    auto flag = [&](const char* key, bool& out) {
        auto it = v->find(key);
        if (it == v->end() || it->is_null()) return true;
        if (!it->is_boolean()) return false;
        out = it->get<bool>();
        return true;
    };
    auto text = [&](const char* key, std::string& out) {
        auto it = v->find(key);
        if (it == v->end() || it->is_null()) return true;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    if (!flag("multiple", o.multiple) || !flag("directory", o.directory))
        return bad("`multiple` and `directory` are booleans");
    if (!text("title", o.title) || !text("defaultPath", o.default_path))
        return bad("`title` and `defaultPath` are strings");
    if (auto it = v->find("filters"); it != v->end() && !it->is_null()) {
        if (!it->is_array()) return bad("`filters` is an array");
        for (const auto& f : *it) {
            FileFilter ff;
            // Each filter needs an `extensions` array, which may be empty. A missing or non-string
            // `name` leaves the name empty. One bad filter or extension rejects the whole call.
            if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array())
                return bad("a filter has `name` and `extensions`");
            if (f.contains("name") && f["name"].is_string()) ff.name = f["name"].get<std::string>();
            for (const auto& e : f["extensions"]) {
                if (!e.is_string()) return bad("extensions are strings");
                ff.extensions.push_back(e.get<std::string>());
            }
            o.filters.push_back(std::move(ff));
        }
    }
    return true;
}

// Collects the chosen files' local paths, skipping any that has none. With `multiple` the answer
// is the array, otherwise its first path. Either way the answer is null when nothing was gathered.
json chosen_paths(GtkFileChooser* chooser, bool multiple) {
    GSList* files = gtk_file_chooser_get_files(chooser);
    json out = json::array();
    for (GSList* l = files; l; l = l->next) {
        char* p = g_file_get_path(G_FILE(l->data));
        if (p) out.push_back(std::string(p));
        g_free(p);
    }
    g_slist_free_full(files, g_object_unref);
    if (multiple) return out.empty() ? json(nullptr) : out;
    return out.empty() ? json(nullptr) : out[0];
}

// Carries one dialog's resolver past the end of open_dialog or message_box until the response
// handler uses it.
struct PendingAnswer {
    Resolver resolver;
    bool multiple = false;
    int kind = 0;  // message boxes: 0 message, 1 ask/confirm
};

void open_dialog(std::string label, OpenOptions o, Resolver resolver) {
    // The Resolver is captured through a shared_ptr and moved out of it once, into the
    // PendingAnswer below.
    main_thread::post([label = std::move(label), o = std::move(o),
                       resolver = std::make_shared<Resolver>(std::move(resolver))]() mutable {
        const auto action = o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
        // Without a title, the dialog is titled Open Folder or Open File, following `directory`.
        const std::string title = !o.title.empty() ? o.title : (o.directory ? "Open Folder" : "Open File");
        GtkWindow* parent = native::window(label);
        GtkWidget* d = gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                   "_Open", GTK_RESPONSE_ACCEPT, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(d);
        gtk_file_chooser_set_select_multiple(chooser, o.multiple);
        // Limits the chooser to local files, whose paths chosen_paths reads with g_file_get_path.
        gtk_file_chooser_set_local_only(chooser, TRUE);
        for (const auto& f : o.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            std::string name = f.name;
            for (const auto& e : f.extensions) {
                gtk_file_filter_add_pattern(filter, extension_pattern(e).c_str());
                // A filter without a name is named after its extensions as given: {"png", "jpg"}
                // gives "*.png, *.jpg", while the patterns still match any case.
                if (f.name.empty()) name += (name.empty() ? "*." : ", *.") + e;
            }
            gtk_file_filter_set_name(filter, name.c_str());
            gtk_file_chooser_add_filter(chooser, filter);
        }
        // An existing folder opens the chooser inside it. Any other path is preselected as a file
        // name.
        if (!o.default_path.empty()) {
            if (g_file_test(o.default_path.c_str(), G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_folder(chooser, o.default_path.c_str());
            else
                gtk_file_chooser_set_filename(chooser, o.default_path.c_str());
        }
        gtk_window_set_modal(GTK_WINDOW(d), TRUE);
        auto* pending = new PendingAnswer{std::move(*resolver), o.multiple, 0};
        // Any response other than accept, such as Cancel or closing the window, resolves null.
        // Destroying the dialog drops this handler, and its destroy notify then deletes the
        // PendingAnswer.
        g_signal_connect_data(
            d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer p) {
                auto* pa = static_cast<PendingAnswer*>(p);
                pa->resolver.resolve(response == GTK_RESPONSE_ACCEPT
                                         ? chosen_paths(GTK_FILE_CHOOSER(dialog), pa->multiple)
                                         : json(nullptr));
                gtk_widget_destroy(GTK_WIDGET(dialog));
            }),
            pending, +[](gpointer p, GClosure*) { delete static_cast<PendingAnswer*>(p); },
            static_cast<GConnectFlags>(0));
        gtk_widget_show(d);
    });
}

// A warning or error kind picks that icon. Any other kind shows info for `message` and a question
// for ask and confirm, so kind "info" with ask shows a question.
void message_box(std::string label, std::string command, std::string title, std::string message, std::string kind,
                 std::string ok_label, std::string cancel_label, Resolver resolver) {
    main_thread::post([=, resolver = std::make_shared<Resolver>(std::move(resolver))]() mutable {
        GtkMessageType type = GTK_MESSAGE_INFO;
        if (kind == "warning")
            type = GTK_MESSAGE_WARNING;
        else if (kind == "error")
            type = GTK_MESSAGE_ERROR;
        else if (command != "message")
            type = GTK_MESSAGE_QUESTION;
        GtkWindow* parent = native::window(label);
        // The message is passed as the argument of "%s", so a % in it is shown as it is and not
        // read as a format.
        GtkWidget* d = gtk_message_dialog_new(
            parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
            GTK_BUTTONS_NONE, "%s", message.c_str());
        if (!title.empty()) gtk_window_set_title(GTK_WINDOW(d), title.c_str());
        // ask and confirm get a second, cancel button; message gets only the OK button.
        const bool two = command != "message";
        if (two) {
            // Default labels are _No and _Yes for ask, _Cancel and _OK for confirm, and _OK alone
            // for message. The underscore marks the mnemonic key.
            const std::string no = !cancel_label.empty() ? cancel_label : (command == "ask" ? "_No" : "_Cancel");
            gtk_dialog_add_button(GTK_DIALOG(d), no.c_str(), GTK_RESPONSE_CANCEL);
        }
        const std::string yes = !ok_label.empty() ? ok_label : (command == "ask" ? "_Yes" : "_OK");
        gtk_dialog_add_button(GTK_DIALOG(d), yes.c_str(), GTK_RESPONSE_OK);
        // OK is the default response, the one Enter activates.
        gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
        // kind 1 makes the handler answer a boolean; kind 0 makes it answer null.
        auto* pending = new PendingAnswer{std::move(*resolver), false, two ? 1 : 0};
        g_signal_connect_data(
            d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer p) {
                auto* pa = static_cast<PendingAnswer*>(p);
                // Only the OK button answers true. Cancel or closing the window answers false.
                if (pa->kind == 1)
                    pa->resolver.resolve(response == GTK_RESPONSE_OK);
                else
                    pa->resolver.resolve(nullptr);
                gtk_widget_destroy(GTK_WIDGET(dialog));
            }),
            pending, +[](gpointer p, GClosure*) { delete static_cast<PendingAnswer*>(p); },
            static_cast<GConnectFlags>(0));
        gtk_widget_show(d);
    });
}

}  // namespace

// Returns true for each command it knows, even when an argument is rejected. Other commands return
// false.
bool DialogPlugin::handle(std::string_view command, Invoke& inv) {
    if (command == "open") {
        OpenOptions o;
        // read_open_options has already rejected the call, so no dialog opens.
        if (!read_open_options(inv, o)) return true;
        open_dialog(inv.message.window_label, std::move(o), std::move(inv.resolver));
        return true;
    }
    if (command == "ask" || command == "confirm" || command == "message") {
        auto message = args::string(inv, "message");
        // An empty result from an args reader ends the command with true and shows no box.
        if (!message) return true;
        auto title = args::optional_string(inv, "title");
        if (!title) return true;
        // `kind` defaults to "info"; message_box maps any unknown kind to info or question.
        auto kind = args::optional_string(inv, "kind", "info");
        if (!kind) return true;
        // ask reads its button labels from yes/no keys, and confirm and message read theirs from
        // ok/cancel keys.
        const char* ok_key = command == "ask" ? "yesButtonLabel" : "okButtonLabel";
        const char* cancel_key = command == "ask" ? "noButtonLabel" : "cancelButtonLabel";
        auto ok = args::optional_string(inv, ok_key);
        if (!ok) return true;
        auto cancel = args::optional_string(inv, cancel_key);
        if (!cancel) return true;
        message_box(inv.message.window_label, std::string(command), *title, *message, *kind, *ok, *cancel,
                    std::move(inv.resolver));
        return true;
    }
    return false;
}

}  // namespace appshell::plugins
