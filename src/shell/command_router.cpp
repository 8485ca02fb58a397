/*
 * Dispatches the shell's command invocations by name to wrappers. Each wrapper reads JSON string
 * arguments, fetches managed state, calls the command library and resolves or rejects the caller.
 * command_router looks the name up with match, moves the Invoke into a shared copy and runs the
 * wrapper on a spawned runtime task, where a thrown std::exception becomes a rejection. When state
 * or an argument is missing, the helper has already rejected, and the wrapper just returns.
 */
#include "shell/command_router.hpp"

#include <string_view>

#include "common/print.hpp"
#include "library/commands.hpp"
#include "library/ffmpeg_command.hpp"
#include "platform/appshell/runtime.hpp"
#include "shell/recording_commands.hpp"
#include "shell/state.hpp"
#include "shell/timer.hpp"
#include "shell/windows.hpp"

namespace tesmors {

namespace {

using appshell::Invoke;
using Wrapper = void (*)(Invoke&);

// Reads one string argument by its exact key; rejects the call otherwise.
bool arg(Invoke& inv, const char* key, std::string& out) {
    const auto& p = inv.message.payload;
    const auto& cmd = inv.message.command;
    // Checks run in the order object, key present, string, so the first problem found is the one
    // reported; for example, {"path": 3} is rejected with "invalid type: number".
    if (!p.is_object()) {
        inv.resolver.reject(appshell::invalid_argument(cmd, key, "the arguments are not a JSON object"));
        return false;
    }
    auto it = p.find(key);
    if (it == p.end()) {
        inv.resolver.reject(appshell::invalid_argument(cmd, key, "command " + cmd + " missing required key " + key));
        return false;
    }
    if (!it->is_string()) {
        inv.resolver.reject(appshell::invalid_argument(
            cmd, key, std::string("invalid type: ") + it->type_name() + ", expected a string"));
        return false;
    }
    out = it->get<std::string>();
    return true;
}

// Returns null after rejecting when the app does not manage S; the caller must then return without
// answering again.
template <class S>
std::shared_ptr<S> state(Invoke& inv) {
    auto s = inv.app->state<S>();
    if (!s) inv.resolver.reject(appshell::state_not_managed(inv.message.command, "state"));
    return s;
}

// Success resolves with JSON null; failure rejects with the error's text.
void answer(Invoke& inv, const CommandResult<Unit>& r) {
    r ? inv.resolver.resolve(nullptr) : inv.resolver.reject(r.error().text);
}

void w_start_recording(Invoke& inv) {
    auto s = state<AudioState>(inv);
    std::string path;
    // State is checked first, so a missing state is reported even when path is missing too.
    if (!s || !arg(inv, "path", path)) return;
    answer(inv, commands::start_recording(*s, path));
}
void w_stop_recording(Invoke& inv) {
    if (auto s = state<AudioState>(inv)) answer(inv, commands::stop_recording(*s));
}
void w_start_system_recording(Invoke& inv) {
    auto s = state<SystemAudioState>(inv);
    std::string path;
    if (!s || !arg(inv, "path", path)) return;
    answer(inv, commands::start_system_recording(*s, path));
}
void w_stop_system_recording(Invoke& inv) {
    if (auto s = state<SystemAudioState>(inv)) answer(inv, commands::stop_system_recording(*s));
}
// These two need no managed state, only the app.
void w_create_mini_window(Invoke& inv) { answer(inv, commands::create_mini_window(*inv.app)); }
void w_open_main_from_mini(Invoke& inv) { answer(inv, commands::open_main_from_mini(*inv.app)); }
void w_start_timer(Invoke& inv) {
    auto s = state<RecordingStateManager>(inv);
    std::string title;
    if (!s || !arg(inv, "title", title)) return;
    // The timer result reaches the page through to_json.
    inv.resolver.resolve(to_json(commands::start_timer(*inv.app, *s, title)));
}
void w_stop_timer(Invoke& inv) {
    if (auto s = state<RecordingStateManager>(inv)) inv.resolver.resolve(to_json(commands::stop_timer(*inv.app, *s)));
}
void w_get_timer_state(Invoke& inv) {
    if (auto s = state<RecordingStateManager>(inv))
        inv.resolver.resolve(to_json(commands::get_timer_state(*inv.app, *s)));
}
void w_update_recording_title(Invoke& inv) {
    auto s = state<RecordingStateManager>(inv);
    std::string title;
    if (!s || !arg(inv, "title", title)) return;
    // Resolves with null once update_recording_title returns.
    commands::update_recording_title(*inv.app, *s, title);
    inv.resolver.resolve(nullptr);
}
void w_merge_audio_files(Invoke& inv) {
    std::string mic, sys;
    // Short-circuits: when micFilePath fails, sysFilePath is never read.
    if (!arg(inv, "micFilePath", mic) || !arg(inv, "sysFilePath", sys)) return;
    auto r = commands::merge_audio_files(mic, sys);
    r ? inv.resolver.resolve(r.value()) : inv.resolver.reject(r.error().text);
}
void w_list_recordings(Invoke& inv) {
    auto r = commands::list_recordings(*inv.app);
    r ? inv.resolver.resolve(r.value()) : inv.resolver.reject(r.error().text);
}
void w_check_ffmpeg(Invoke& inv) { inv.resolver.resolve(commands::check_ffmpeg(*inv.app)); }
void w_convert_to_m4a(Invoke& inv) {
    std::string wav, out;
    if (!arg(inv, "wavPath", wav) || !arg(inv, "outputFilename", out)) return;
    // A new launcher is built on every call from the build's ffmpeg settings.
    auto r = library::convert_to_m4a(library::FfmpegLauncher(library::FfmpegSettings::from_build()), wav, out);
    r ? inv.resolver.resolve(r.value()) : inv.resolver.reject(r.error().text);
}
void w_read_file_bytes(Invoke& inv) {
    std::string path;
    if (!arg(inv, "path", path)) return;
    // Yields either the whole content as a string, sent at once, or an OpenFile that is streamed
    // to the page.
    auto r = commands::open_file_bytes(path);
    if (!r) return inv.resolver.reject(r.error().text);
    if (auto* bytes = std::get_if<std::string>(&r.value())) return inv.resolver.resolve_bytes(std::move(*bytes));
    // Moved into a shared_ptr so the completion callback keeps it alive after this wrapper
    // returns. The size is read before release hands the file over to the FileBody.
    auto file = std::make_shared<commands::OpenFile>(std::move(std::get<commands::OpenFile>(r.value())));
    const auto size = file->size();
    inv.resolver.resolve_file(std::make_shared<appshell::FileBody>(file->release(), size, [file](bool complete) {
        // complete is true only when the page took every byte; the send is then reported,
        // otherwise the shortfall is logged.
        if (complete)
            file->report_sent();
        else
            print_err("Failed to read file: the page did not take all " + std::to_string(file->size()) + " bytes");
    }));
}

// One length check, then at most four comparisons with names of that length.
Wrapper match(std::string_view n) {
    // For example, "stop_recording" has 14 characters and is compared with at most two names. A
    // name of a length with no case, such as 13, returns nullptr without any comparison.
    switch (n.size()) {
        case 10:
            if (n == "stop_timer") return w_stop_timer;
            break;
        case 11:
            if (n == "start_timer") return w_start_timer;
            break;
        case 12:
            if (n == "check_ffmpeg") return w_check_ffmpeg;
            break;
        case 14:
            if (n == "stop_recording") return w_stop_recording;
            if (n == "convert_to_m4a") return w_convert_to_m4a;
            break;
        case 15:
            if (n == "start_recording") return w_start_recording;
            if (n == "get_timer_state") return w_get_timer_state;
            if (n == "list_recordings") return w_list_recordings;
            if (n == "read_file_bytes") return w_read_file_bytes;
            break;
        case 17:
            if (n == "merge_audio_files") return w_merge_audio_files;
            break;
        case 18:
            if (n == "create_mini_window") return w_create_mini_window;
            break;
        case 19:
            if (n == "open_main_from_mini") return w_open_main_from_mini;
            break;
        case 21:
            if (n == "stop_system_recording") return w_stop_system_recording;
            break;
        case 22:
            if (n == "start_system_recording") return w_start_system_recording;
            if (n == "update_recording_title") return w_update_recording_title;
            break;
        default:
            break;
    }
    return nullptr;
}

}  // namespace

bool command_router(Invoke& invoke) {
    Wrapper w = match(invoke.message.command);
    // Unknown names return false before the Invoke is moved, so the shell can still answer it.
    if (!w) return false;
    // Detached task: the wrapper answers the caller when the body is done.
    appshell::runtime::spawn([w, inv = std::make_shared<Invoke>(std::move(invoke))] {
        // Only std::exception is caught; its message becomes the rejection.
        try {
            w(*inv);
        } catch (const std::exception& e) {
            inv->resolver.reject(std::string(e.what()));
        }
    });
    return true;
}

}  // namespace tesmors
