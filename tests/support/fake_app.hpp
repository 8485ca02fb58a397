/*
 * FakeApp stands in for the shell's application handle. It keeps managed states by type and
 * records emitted events as name and JSON text under a mutex. Windows are never found or created,
 * plug-ins are null, and exit and restart do nothing. Answer turns a Resolver callback into a
 * value a test can wait on, reading file bodies into memory first.
 */
#pragma once
// An application handle without windows, for testing commands and plug-ins off the GUI.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/appshell/app.hpp"

namespace testing_support {

class FakeApp : public appshell::AppHandle {
public:
    explicit FakeApp(appshell::Context ctx = {}) {
        // A default identifier is used when the caller gives none.
        if (ctx.identifier.empty()) ctx.identifier = "orbena.korvel.tesmors.mac";
        context_ = std::make_shared<const appshell::Context>(std::move(ctx));
    }
    template <class T>
    void manage(std::shared_ptr<T> s) {
        // States are keyed by the static type T, so lookups must ask for the same T. A second
        // manage with that T replaces the first.
        states_[std::type_index(typeid(T))] = std::move(s);
    }

    appshell::ShellStatus emit(std::string_view event, const appshell::json& payload) const override {
        std::lock_guard lock(mutex_);
        // The payload is stored as dumped JSON text under the lock, so emits from other threads
        // interleave safely with events().
        events_.push_back({std::string(event), payload.dump()});
        return tesmors::ok_status();
    }
    appshell::ShellStatus emit_to(std::string_view, std::string_view event,
                                  const appshell::json& payload) const override {
        // The target window is ignored, and the event is recorded exactly as emit would.
        return emit(event, payload);
    }
    std::uint64_t listen(std::string, appshell::EventHandler) const override { return 0; }
    void unlisten(std::uint64_t) const override {}
    std::optional<appshell::Window> get_window(std::string_view) const override { return std::nullopt; }
    std::vector<std::string> window_labels() const override { return {}; }
    appshell::ShellResult<appshell::Window> create_window(const appshell::WindowConfig&) const override {
        return appshell::ShellError("no windows in tests");
    }
    std::shared_ptr<appshell::Plugin> plugin(std::string_view) const override { return nullptr; }
    void exit(int) const override {}
    appshell::ShellStatus restart() const override { return tesmors::ok_status(); }
    void set_logout_hold(std::optional<std::string>) const override {}

    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock(mutex_);
        // Returns a copy taken under the lock.
        return events_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::pair<std::string, std::string>> events_;
};

// Collects one answer of a call and lets the test wait for it.
struct Answer {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::pair<bool, std::string>> value;
    appshell::Resolver::Body body = appshell::Resolver::Body::json;

    appshell::Resolver resolver() {
        return appshell::Resolver(
            [this](bool ok, std::string text, appshell::Resolver::Body kind, std::shared_ptr<appshell::FileBody> file) {
                // A file's bytes, as a carrier that takes them into memory gives them.
                if (file) {
                    auto bytes = file->take_all();
                    ok = bytes.has_value();
                    // A failed read marks the answer as failed with empty text.
                    text = bytes ? std::move(*bytes) : std::string();
                    kind = appshell::Resolver::Body::bytes;
                }
                std::lock_guard lock(m);
                value = {ok, std::move(text)};
                body = kind;
                cv.notify_all();
            });
    }
    std::optional<std::pair<bool, std::string>> wait(int ms = 5000) {
        std::unique_lock lock(m);
        // Returns nullopt if nothing arrives within `ms`. A stored value stays set, so later waits
        // return it at once.
        cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return value.has_value(); });
        return value;
    }
};

}  // namespace testing_support
