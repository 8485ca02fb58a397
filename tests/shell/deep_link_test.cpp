// The deep-link listener: payload parsing, the URL's text form, the log line without secrets,
// and which openings reach the pages.
#include "shell/deep_link.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/appshell/plugins/deep_link.hpp"
#include "support/fake_app.hpp"

namespace {

using tesmors::first_deep_link;

TEST(DeepLinkPayload, FirstUrlInItsTextForm) {
    const struct {
        const char* payload;
        std::optional<std::string> first;
    } cases[] = {
        {R"(["tesmors://auth/callback#id_token=a.b&x=1"])", "tesmors://auth/callback#id_token=a.b&x=1"},
        {R"(["TESMORS://auth/callback?code=1"])", "tesmors://auth/callback?code=1"},
        {R"(["tesmors://auth/callback#first", "tesmors://auth/gcal-callback#second"])",
         "tesmors://auth/callback#first"},
        {R"(["tesmors://h/a b?c d#e f"])", "tesmors://h/a%20b?c%20d#e%20f"},
        {R"(["https://EXAMPLE.com:443/x"])", "https://example.com/x"},
        {R"([])", std::nullopt},
        {R"(["tesmors://auth/callback", "not a url"])", std::nullopt},
        {R"(["tesmors://auth/callback", 5])", std::nullopt},
        {R"(["/relative"])", std::nullopt},
        {R"("tesmors://auth/callback")", std::nullopt},
        {R"({"url":"tesmors://auth/callback"})", std::nullopt},
        {R"(["tesmors://auth/callback")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(first_deep_link(c.payload), c.first) << c.payload;
}

TEST(DeepLinkPayload, PrefixesAndRedaction) {
    const struct {
        const char* text;
        bool callback;
        const char* logged;
    } cases[] = {
        {"tesmors://auth/callback#id_token=t", true, "tesmors://auth/callback"},
        {"tesmors://auth/callbackmore/x?code=1", true, "tesmors://auth/callbackmore/x"},
        {"tesmors://auth/gcal-callback?code=c&state=s", true, "tesmors://auth/gcal-callback"},
        {"tesmors://auth/apple-callback?code=c#t", true, "tesmors://auth/apple-callback"},
        {"tesmors://auth/callbac", false, "tesmors://auth/callbac"},
        {"tesmors://auth/other?x=1", false, "tesmors://auth/other"},
        {"tesmors://Auth/callback", false, "tesmors://Auth/callback"},
        {"tesmors:", false, "tesmors:"},
        {"tesmors://user:password@auth/callback", false, "tesmors://auth/callback"},
        {"tesmors://user@auth/callback#t", false, "tesmors://auth/callback"},
        {"tesmors://:pw@auth:99/x?y", false, "tesmors://auth:99/x"},
        {"https://a%40b:c@example.com/p", false, "https://example.com/p"},
        // Not a URL (the handler never logs one), still cut.
        {"tesmors://us er:pw@h/p?q", false, "tesmors://h/p"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tesmors::is_callback_link(c.text), c.callback) << c.text;
        EXPECT_EQ(tesmors::redact_deep_link(c.text), c.logged) << c.text;
    }
}

// A fake application with an optional main window whose operations go to a main loop that
// has no windows (they fail, and the handler ignores that). It notes which window each event
// was sent to ("*": every window).
class WindowedApp : public testing_support::FakeApp {
public:
    bool has_main = true;
    std::shared_ptr<appshell::plugins::DeepLinkPlugin> links = std::make_shared<appshell::plugins::DeepLinkPlugin>();
    std::shared_ptr<appshell::Plugin> plugin(std::string_view name) const override {
        return name == "deep-link" ? links : nullptr;
    }
    std::optional<appshell::Window> get_window(std::string_view label) const override {
        if (label != "main" || !has_main) return std::nullopt;
        return appshell::Window(const_cast<WindowedApp*>(this)->shared_from_this(), "main");
    }
    appshell::ShellStatus emit(std::string_view event, const appshell::json& payload) const override {
        note("*");
        return FakeApp::emit(event, payload);
    }
    appshell::ShellStatus emit_to(std::string_view label, std::string_view event,
                                  const appshell::json& payload) const override {
        note(std::string(label));
        return FakeApp::emit(event, payload);
    }
    std::vector<std::string> targets() const {
        std::lock_guard lock(targets_mutex_);
        return targets_;
    }

private:
    void note(std::string target) const {
        std::lock_guard lock(targets_mutex_);
        targets_.push_back(std::move(target));
    }
    mutable std::mutex targets_mutex_;
    mutable std::vector<std::string> targets_;
};

class DeepLinkHandler : public ::testing::Test {
protected:
    void SetUp() override {
        loop_ = g_main_loop_new(nullptr, FALSE);
        thread_ = std::thread([this] { g_main_loop_run(loop_); });
        previous_ = spdlog::default_logger();
        auto logger = std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log_));
        logger->set_pattern("%v");
        spdlog::set_default_logger(logger);
        app_ = std::make_shared<WindowedApp>();
        app_->links->setup(*app_);
    }
    void TearDown() override {
        spdlog::set_default_logger(previous_);
        // Queued, so a loop that has not started running yet still ends.
        g_idle_add(
            +[](gpointer l) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        g_main_loop_unref(loop_);
    }
    void open(const std::string& payload) {
        tesmors::handle_deep_link(*app_, appshell::Event{"deep-link://new-url", payload, 1});
    }
    // The page of the window `label` takes its links, as its call of `plugin:deep-link|take` does.
    std::string take(const std::string& label) {
        appshell::Invoke inv;
        inv.message.command = "plugin:deep-link|take";
        inv.message.window_label = label;
        testing_support::Answer answer;
        inv.resolver = answer.resolver();
        EXPECT_TRUE(app_->links->handle("take", inv));
        auto got = answer.wait();
        EXPECT_TRUE(got && got->first);
        return got ? got->second : "";
    }

    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    std::shared_ptr<spdlog::logger> previous_;
    std::ostringstream log_;
    std::shared_ptr<WindowedApp> app_;
};

TEST_F(DeepLinkHandler, CallbacksAreSentWholeAndLoggedWithoutSecrets) {
    open(R"(["tesmors://auth/callback#id_token=SECRET"])");
    open(R"(["tesmors://auth/gcal-callback?code=SECRET&state=s"])");
    open(R"(["tesmors://user:SECRET@auth/callback"])");
    EXPECT_EQ(log_.str(),
              "[tesmors_appshell] Received deep link: tesmors://auth/callback\n"
              "[tesmors_appshell] Received deep link: tesmors://auth/gcal-callback\n"
              "[tesmors_appshell] Received deep link: tesmors://auth/callback\n");
    const auto events = app_->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0],
              (std::pair<std::string, std::string>{"deep-link", R"("tesmors://auth/callback#id_token=SECRET")"}));
    EXPECT_EQ(events[1].second, R"("tesmors://auth/gcal-callback?code=SECRET&state=s")");
    // The main window's page alone: the mini window's would handle the same link a second time.
    EXPECT_EQ(app_->targets(), (std::vector<std::string>{"main", "main"}));
}

// A page that did not listen yet (the link started the app, or the page was loading) takes the
// links once it does; a later load of it, and the mini window's page, get none of them again.
TEST_F(DeepLinkHandler, CallbacksAreKeptForTheMainPageAndTakenOnce) {
    EXPECT_EQ(take("main"), "[]");
    open(R"(["tesmors://auth/gcal-callback?code=c&state=s"])");
    open(R"(["tesmors://settings"])");
    open(R"(["tesmors://auth/callback#id_token=t"])");
    EXPECT_EQ(take("miniWindow"), "[]");
    EXPECT_EQ(take(""), "[]");
    EXPECT_EQ(take("main"), R"(["tesmors://auth/gcal-callback?code=c&state=s","tesmors://auth/callback#id_token=t"])");
    EXPECT_EQ(take("main"), "[]");
    open(R"(["tesmors://auth/apple-callback#id_token=u"])");
    EXPECT_EQ(take("main"), R"(["tesmors://auth/apple-callback#id_token=u"])");
    // Each was still announced to the main window's page when it came.
    EXPECT_EQ(app_->targets(), (std::vector<std::string>{"main", "main", "main"}));
}

TEST_F(DeepLinkHandler, OnlyTheNewestLinksAreKept) {
    const auto kept = appshell::plugins::DeepLinkPlugin::kKeptLinks;
    for (std::size_t i = 0; i < kept + 3; ++i) open(R"(["tesmors://auth/callback#n=)" + std::to_string(i) + R"("])");
    const auto taken = nlohmann::json::parse(take("main"));
    ASSERT_EQ(taken.size(), kept);
    EXPECT_EQ(taken.front(), "tesmors://auth/callback#n=3");
    EXPECT_EQ(taken.back(), "tesmors://auth/callback#n=" + std::to_string(kept + 2));
}

TEST_F(DeepLinkHandler, OtherPathsAndAMissingMainWindowOnlyLog) {
    open(R"(["tesmors://settings"])");
    app_->has_main = false;
    open(R"(["tesmors://auth/callback#t"])");
    EXPECT_EQ(log_.str(),
              "[tesmors_appshell] Received deep link: tesmors://settings\n"
              "[tesmors_appshell] Received deep link: tesmors://auth/callback\n");
    EXPECT_TRUE(app_->events().empty());
    EXPECT_EQ(take("main"), "[]");
}

TEST_F(DeepLinkHandler, BadPayloadsLeaveNoTrace) {
    for (const char* p :
         {"", "[", "{}", R"("tesmors://auth/callback")", R"(["tesmors://auth/callback", "::"])", "[]", "[null]"})
        open(p);
    EXPECT_EQ(log_.str(), "");
    EXPECT_TRUE(app_->events().empty());
}

}  // namespace
