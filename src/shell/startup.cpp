#include "shell/startup.hpp"

#include <pthread.h>

#include <cstring>
#include <optional>

#include "common/print.hpp"
#include "platform/appshell/log.hpp"
#include "platform/appshell/plugins/event.hpp"
#include "platform/appshell/plugins/log.hpp"
#include "shell/command_router.hpp"
#include "shell/deep_link.hpp"
#include "shell/plugins.hpp"
#include "shell/recording_commands.hpp"
#include "shell/state.hpp"
#include "shell/timer.hpp"
#include "shell/windows.hpp"

namespace tesmors {

void app_setup(const appshell::AppHandle& app) {
    appshell::log::info("tesmors_appshell", "Application starting up");
    register_deep_link_handler(app);
}

namespace {

struct ContextJob {
    const std::function<AppContext()>* build;
    std::optional<AppContext> result;
};

// Builds the context on its own thread with an 8 MiB stack. Empty when the builder failed.
std::optional<AppContext> build_on_context_thread(const std::function<AppContext()>& build, bool& thread_failed,
                                                  int& error) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    ContextJob job{&build, std::nullopt};
    pthread_t thread;
    error = pthread_create(
        &thread, &attr,
        +[](void* p) -> void* {
            auto* j = static_cast<ContextJob*>(p);
            pthread_setname_np(pthread_self(), "ctx-generate");
            try {
                j->result.emplace((*j->build)());
            } catch (...) {
                j->result.reset();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (error != 0) {
        thread_failed = true;
        return std::nullopt;
    }
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

// The main window is the app: without it nothing on screen could stop a meeting or bring the
// app back (a hidden mini window included), so the app ends with it.
void on_window_closed(const appshell::AppHandle& app, const std::string& label) {
    auto main = app.get_window("main");
    bool main_visible = false;
    if (main)
        if (auto v = main->is_visible()) main_visible = *v;
    switch (on_window_gone(label, main_visible)) {
        case CloseStep::end_app:
            app.exit(0);
            break;
        case CloseStep::show_main:
            if (main) (void)main->show();
            break;
        default:
            break;
    }
}

// The desktop's close of the mini window takes the road of its Open button, so a meeting is
// never left recording with no window on screen.
bool on_close_requested(const appshell::AppHandle& app, const std::string& label) {
    if (on_close_request(label) != CloseStep::open_main) return false;
    (void)commands::open_main_from_mini(app);
    return true;
}

// A blank mini window may be all there is on screen while a meeting records (the main window is
// hidden): when its page ends, the main window comes back as the mini window's Open brings it,
// the meeting still recorded, while the mini window's page loads again, hidden.
void on_page_gone(const appshell::AppHandle& app, const std::string& label) {
    if (label == "miniWindow") (void)commands::open_main_from_mini(app);
}

// How long a start still under way when the loop ends may take to finish: its page kept the
// meeting's record before it sent the starts, so what they start is processed at the next start.
constexpr std::chrono::milliseconds kStartsWithin{5000};

// The loop has ended (or can no longer run). A meeting still recorded is stopped as Finish stops
// it, so both files are complete; the record its page keeps makes the next start process it. No
// start begins after.
void end_meeting(const AudioState& mic, const SystemAudioState& sys, const RecordingStateManager& timer) {
    commands::end_recordings(mic, sys, kStartsWithin);
    // A window command holds the timer while it waits for the loop that has just ended.
    std::unique_lock lock(timer.inner->mutex, std::try_to_lock);
    if (lock) timer::stop(timer.inner->value);
}

// While a meeting records, the desktop session is asked to hold a log-out; the timer's updates
// say when it starts, gets a new title and stops.
void hold_logout_while_recording(const appshell::AppHandle& app) {
    app.listen("backend-timer-update", [&app](const appshell::Event& e) {
        const auto state = nlohmann::json::parse(e.payload, nullptr, false);
        if (!state.is_object()) return;
        if (!state.value("is_recording", false)) return app.set_logout_hold(std::nullopt);
        const std::string title = state.value("title", std::string());
        app.set_logout_hold(title.empty() ? "A meeting is being recorded"
                                          : "The meeting \"" + title + "\" is being recorded");
    });
}

}  // namespace

int run_app(const std::function<AppContext()>& build_context) {
    appshell::Builder builder;
    for (auto& p : make_plugins()) builder.plugin(std::move(p));
    builder.plugin(std::make_shared<appshell::plugins::EventPlugin>());
    builder.setup([](const appshell::AppHandle& app) {
        app_setup(app);
        hold_logout_while_recording(app);
    });
    builder.invoke_handler(command_router);
    builder.on_window_closed(on_window_closed);
    builder.on_close_requested(on_close_requested);
    builder.on_page_gone(on_page_gone);

    bool thread_failed = false;
    int err = 0;
    auto context = build_on_context_thread(build_context, thread_failed, err);
    if (thread_failed) {
        print_err(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
        return 101;
    }
    if (!context) {
        print_err("the generated application context failed during its creation");
        return 101;
    }

    // A start that only hands a link (or an activation) to the running instance ends here,
    // before any recorder is built.
    auto instance = appshell::Instance::claim(context->identifier);
    if (!instance.primary()) return instance.forward_status();

    auto mic = std::make_shared<AudioState>(AudioState{std::make_shared<Guarded<audio::AudioRecorder>>()});
    auto sys =
        std::make_shared<SystemAudioState>(SystemAudioState{std::make_shared<Guarded<audio::SystemAudioRecorder>>()});
    auto timer = std::make_shared<RecordingStateManager>();
    builder.manage(mic);
    builder.manage(sys);
    builder.manage(timer);
    // However the loop ends (a close, a signal, the session's end, a restart), before the process
    // ends or runs again.
    builder.on_ended([mic, sys, timer] { end_meeting(*mic, *sys, *timer); });

    auto r = appshell::run(std::move(builder), std::move(*context), std::move(instance));
    if (!r) {
        print_err("error while running the application: " + r.error().text);
        return 101;
    }
    return r.value();
}

}  // namespace tesmors
