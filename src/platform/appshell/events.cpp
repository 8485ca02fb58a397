// The event bus: events to the pages of every window (or one) and to host listeners.
#include "platform/appshell/main_thread.hpp"
#include "platform/appshell/shell_private.hpp"

namespace appshell::detail {

namespace {
// Quotes s as a JSON string literal, which the page evaluates as a JavaScript string; invalid
// UTF-8 is replaced instead of throwing.
std::string js_string(std::string_view s) {
    return json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
}
}  // namespace

std::uint64_t EventBus::listen(std::string event, EventHandler handler) {
    std::lock_guard lock(mutex_);
    // Each listener gets a fresh id from a counter that only rises, so unlisten with an old id
    // cannot remove a newer listener.
    auto id = ++next_listener_;
    listeners_[id] = {std::move(event), std::move(handler)};
    return id;
}

void EventBus::unlisten(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

void EventBus::deliver(const Event& event) const {
    std::vector<EventHandler> handlers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [_, l] : listeners_)
            if (l.first == event.name) handlers.push_back(l.second);
    }
    for (const auto& h : handlers) h(event);
}

ShellStatus ShellApp::emit(std::string_view event, const json& payload) const {
    return emit_impl(std::nullopt, event, payload);
}

ShellStatus ShellApp::emit_to(std::string_view label, std::string_view event, const json& payload) const {
    return emit_impl(std::string(label), event, payload);
}

std::uint64_t ShellApp::listen(std::string event, EventHandler handler) const {
    return events_.listen(std::move(event), std::move(handler));
}

void ShellApp::unlisten(std::uint64_t id) const { events_.unlisten(id); }

ShellStatus ShellApp::emit_impl(std::optional<std::string> target, std::string_view event, const json& payload) const {
    const auto id = events_.next_event_id();
    std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
    // Pages are reached only while the main loop runs; before it starts or after it ends, only
    // host listeners receive the event.
    if (main_loop_running()) {
        std::string js =
            "window.__APPSHELL_INTERNALS__&&window.__APPSHELL_INTERNALS__.dispatch&&window.__APPSHELL_INTERNALS__."
            "dispatch(" +
            js_string(event) + "," + text + "," + std::to_string(id) + ");";
        auto self = const_cast<ShellApp*>(this);
        main_thread::post([self, target, js = std::move(js)] {
            std::vector<std::shared_ptr<WindowImpl>> ws;
            {
                // The window set is read when the posted task runs, not when emit was called, so a
                // window opened or closed in between is counted as it is then.
                std::lock_guard lock(self->windows_mutex_);
                for (const auto& [label, w] : self->windows_)
                    if (!target || *target == label) ws.push_back(w);
            }
            for (const auto& w : ws)
                webkit_web_view_evaluate_javascript(w->view, js.c_str(), static_cast<gssize>(js.size()), nullptr,
                                                    nullptr, nullptr, nullptr, nullptr);
        });
    }
    // Host listeners run at once on the calling thread, usually before any page sees the event,
    // which has only been queued; both get the same id and serialized payload.
    events_.deliver(Event{std::string(event), text, id});
    return tesmors::ok_status();
}

}  // namespace appshell::detail
