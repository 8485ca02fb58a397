// The dialog plug-in's native dialogs, answered the way a user would (needs an X display).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/appshell/plugins/dialog.hpp"
#include "support/fake_app.hpp"

namespace fs = std::filesystem;
using appshell::json;

namespace {

// Each test gets a fresh plug-in, a fake app and a temporary folder holding three files whose
// names differ in extension and letter case. start() sends a command, find_dialog() waits for the
// GTK window it opens, the test answers that window with gtk_dialog_response, and result() reads
// what the plug-in resolved.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        // gtk_init_check returns false when no display can be opened, so the test is skipped
        // rather than failed.
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
        app_ = std::make_shared<testing_support::FakeApp>();
        // The process id in the folder name keeps test processes that run at the same time from
        // sharing or deleting each other's files.
        dir_ = fs::temp_directory_path() / ("tesmors-dialog-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // The one-byte contents don't matter; the files only have to exist so the chooser can list
        // and select them.
        for (const char* n : {"talk.m4a", "LOUD.WAV", "notes.txt"}) std::ofstream(dir_ / n) << "x";
    }
    void TearDown() override { fs::remove_all(dir_); }

    void start(const std::string& cmd, json args) {
        // A new Answer per command, which destroys the previous one, so a test that issues two
        // commands never reads the first command's answer for the second.
        answer_ = std::make_unique<testing_support::Answer>();
        appshell::Invoke inv;
        inv.message.command = "plugin:dialog|" + cmd;
        inv.message.payload = std::move(args);
        inv.message.window_label = "main";
        inv.resolver = answer_->resolver();
        inv.app = app_;
        // handle() only reports whether the plug-in took the command, so callers must pump the
        // main loop to reach the dialog and the answer.
        ASSERT_TRUE(plugin_.handle(cmd, inv));
    }

    template <class Pred>
    bool pump_until(Pred pred, int ms = 10000) {
        // steady_clock keeps a change to the wall clock from shortening or stretching the timeout,
        // which defaults to 10 s.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            // Runs every pending event without blocking, then checks the predicate; the 5 ms sleep
            // keeps an idle wait from spinning the CPU.
            while (g_main_context_iteration(nullptr, FALSE)) {}
            if (pred()) return true;
            g_usleep(5000);
        }
        return false;
    }

    // The visible dialog of that type, if any (no waiting).
    template <class T>
    static T* visible_dialog(GType type) {
        T* found = nullptr;
        // The returned list is new and must be freed, but the windows in it are not referenced, so
        // only the list itself is released.
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l; l = l->next)
            if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
                found = static_cast<T*>(l->data);
        g_list_free(tops);
        return found;
    }

    template <class T>
    T* find_dialog(GType type) {
        T* found = nullptr;
        // Yields nullptr if no matching dialog becomes visible within 10 s.
        pump_until([&] { return (found = visible_dialog<T>(type)) != nullptr; });
        return found;
    }

    std::string result() {
        // The answer only arrives once the main loop has run the dialog's response, so the loop is
        // pumped for up to 5 s before waiting.
        pump_until([&] { return answer_->value.has_value(); }, 5000);
        auto v = answer_->wait(100);
        // An answer whose first member is false counts as a failure, and its second member is
        // printed to explain it.
        EXPECT_TRUE(v && v->first) << (v ? v->second : "no answer");
        return v ? v->second : "";
    }

    appshell::plugins::DialogPlugin plugin_;
    std::shared_ptr<testing_support::FakeApp> app_;
    std::unique_ptr<testing_support::Answer> answer_;
    fs::path dir_;
};

// Each letter becomes a bracket of its lower and upper case, other characters stay as they are,
// and '*' is bracketed so it matches only a literal star: "m4a" gives "*.[mM]4[aA]".
TEST(DialogPattern, ExtensionsMatchInAnyCase) {
    EXPECT_EQ(appshell::plugins::extension_pattern("m4a"), "*.[mM]4[aA]");
    EXPECT_EQ(appshell::plugins::extension_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
    EXPECT_EQ(appshell::plugins::extension_pattern("a*"), "*.[aA][*]");
}

TEST_F(Dialogs, OpenWithFiltersAnswersThePathsChosen) {
    start("open", {{"options",
                    {{"multiple", true},
                     {"title", "Pick audio"},
                     {"filters", {{{"name", "Audio"}, {"extensions", {"m4a", "wav"}}}}},
                     {"defaultPath", dir_.string()}}}});
    auto* d = find_dialog<GtkFileChooserDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG);
    ASSERT_NE(d, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(d);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Pick audio");
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    ASSERT_EQ(g_slist_length(filters), 1u);
    GtkFileFilter* f = GTK_FILE_FILTER(filters->data);
    EXPECT_STREQ(gtk_file_filter_get_name(f), "Audio");
    g_slist_free(filters);
    for (const auto& [name, admitted] :
         std::vector<std::pair<std::string, bool>>{{"talk.m4a", true}, {"LOUD.WAV", true}, {"notes.txt", false}}) {
        // The filter is checked on display names alone; LOUD.WAV passing shows the "wav" pattern
        // ignores case.
        GtkFileFilterInfo info{};
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = name.c_str();
        EXPECT_EQ(gtk_file_filter_filter(f, &info) != FALSE, admitted) << name;
    }
    const auto a = (dir_ / "talk.m4a").string();
    // The folder loads asynchronously; a selection made before it has is dropped.
    ASSERT_TRUE(pump_until([&] {
        gtk_file_chooser_select_filename(chooser, a.c_str());
        GSList* l = gtk_file_chooser_get_filenames(chooser);
        const bool ok = l && a == static_cast<char*>(l->data);
        g_slist_free_full(l, g_free);
        return ok;
    }));
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
    // Several may be chosen, so the answer is an array even for one.
    EXPECT_EQ(result(), json::array({a}).dump());
}

TEST_F(Dialogs, OneFileOrNullWhenCancelled) {
    start("open", {{"options", {{"defaultPath", dir_.string()}}}});
    auto* d = find_dialog<GtkFileChooserDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG);
    ASSERT_NE(d, nullptr);
    const auto a = (dir_ / "notes.txt").string();
    ASSERT_TRUE(pump_until([&] {
        gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(d), a.c_str());
        char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
        const bool ok = f && a == f;
        g_free(f);
        return ok;
    }));
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
    EXPECT_EQ(result(), json(a).dump());

    // The second command in the same test; start() has already replaced the answer from the first.
    start("open", {{"options", {{"directory", true}}}});
    d = find_dialog<GtkFileChooserDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(d)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    // A cancelled chooser answers JSON null, not an empty array or string.
    EXPECT_EQ(result(), "null");
}

TEST_F(Dialogs, AskConfirmAndMessage) {
    // ask and confirm answer true for OK and false for a cancel or a closed window; message
    // answers null whatever the response.
    const struct {
        const char* cmd;
        GtkResponseType response;
        const char* answer;
    } cases[] = {{"ask", GTK_RESPONSE_OK, "true"},
                 {"ask", GTK_RESPONSE_CANCEL, "false"},
                 {"confirm", GTK_RESPONSE_OK, "true"},
                 {"confirm", GTK_RESPONSE_DELETE_EVENT, "false"},
                 {"message", GTK_RESPONSE_OK, "null"}};
    for (const auto& c : cases) {
        start(c.cmd, {{"message", "Delete the recording?"}, {"title", "Tesmors"}, {"kind", "warning"}});
        auto* d = find_dialog<GtkMessageDialog>(GTK_TYPE_MESSAGE_DIALOG);
        ASSERT_NE(d, nullptr) << c.cmd;
        gchar* text = nullptr;
        GtkMessageType type;
        // g_object_get hands back a copy of the string property, which is why it is freed two
        // lines below.
        g_object_get(d, "text", &text, "message-type", &type, nullptr);
        EXPECT_STREQ(text, "Delete the recording?");
        EXPECT_EQ(type, GTK_MESSAGE_WARNING);
        g_free(text);
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Tesmors");
        gtk_dialog_response(GTK_DIALOG(d), c.response);
        EXPECT_EQ(result(), c.answer) << c.cmd;
        // Waiting until the dialog is hidden keeps the next case's find_dialog from returning this
        // one.
        ASSERT_TRUE(
            pump_until([&] { return visible_dialog<GtkMessageDialog>(GTK_TYPE_MESSAGE_DIALOG) == nullptr; }, 5000));
    }
}

}  // namespace
