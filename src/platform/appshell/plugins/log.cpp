/*
 * Builds the app's default spdlog logger from LogOptions and serves the page's `log` command.
 * install makes one sink per target: standard output or error, a single size-capped file, or a
 * sink that emits each record to the pages. setup runs install with the app's log folder and a
 * weak handle to the app. The `log` command checks the level and message before writing through
 * log::write.
 */
#include "platform/appshell/plugins/log.hpp"

#include <spdlog/details/file_helper.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace appshell::plugins {

namespace {

// A file over the size limit is deleted and begun anew: only one file is ever kept.
class KeepOneFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    KeepOneFileSink(const std::filesystem::path& path, std::size_t max_size) : max_size_(max_size) {
        // With truncate false, file_helper appends, so size_ starts from what the file already
        // holds.
        file_.open(path.string(), false);
        size_ = file_.size();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        // When the next record would pass the limit, the file is reopened truncated first. With a
        // limit of 40000 and 39990 bytes held, a 20-byte record empties the file, which then holds
        // 20. A record larger than the limit is still written whole.
        if (size_ + formatted.size() > max_size_) {
            file_.reopen(true);
            size_ = 0;
        }
        file_.write(formatted);
        size_ += formatted.size();
    }
    void flush_() override { file_.flush(); }

private:
    spdlog::details::file_helper file_;
    std::size_t max_size_;
    std::size_t size_ = 0;
};

// Each record goes to every page as the event "log://log" {level, message}.
class WebviewSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit WebviewSink(std::weak_ptr<const AppHandle> app) : app_(std::move(app)) {}

protected:
    // The logger outlives the app (a thread of its own may log after the loop has ended and the
    // app is freed): a line then reaches no page.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        auto app = app_.lock();
        if (!app) return;
        // spdlog counts levels from trace at 0, so trace goes out as 1 and err as 5. install's
        // minus one undoes this.
        const int level = static_cast<int>(msg.level) + 1;
        (void)app->emit("log://log",
                        json{{"level", level}, {"message", std::string(msg.payload.data(), msg.payload.size())}});
    }
    void flush_() override {}

private:
    std::weak_ptr<const AppHandle> app_;
};

}  // namespace

void LogPlugin::install(const LogOptions& o, const std::filesystem::path& log_dir, std::weak_ptr<const AppHandle> app) {
    std::vector<spdlog::sink_ptr> sinks;
    for (const auto& t : o.targets) {
        switch (t.kind) {
            case LogTarget::Kind::Stdout:
                sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
                break;
            case LogTarget::Kind::Stderr:
                sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
                break;
            case LogTarget::Kind::LogDir:
            case LogTarget::Kind::Folder: {
                // LogDir writes in the app's log folder and Folder in the target's own path. The
                // folder is created first, and a failure there is left to the file open below.
                auto dir = t.kind == LogTarget::Kind::LogDir ? log_dir : t.path;
                std::error_code ec;
                std::filesystem::create_directories(dir, ec);
                // The file is app.log unless the target gives another base name.
                auto name = (t.file_name.empty() ? std::string("app") : t.file_name) + ".log";
                try {
                    sinks.push_back(std::make_shared<KeepOneFileSink>(dir / name, o.max_file_size));
                } catch (const std::exception& e) {
                    fprintf(stderr, "Failed to open log file %s: %s\n", (dir / name).c_str(), e.what());
                }
                break;
            }
            case LogTarget::Kind::Webview:
                sinks.push_back(std::make_shared<WebviewSink>(app));
                break;
        }
    }
    // With no targets, the logger has no sinks and drops every record.
    auto logger = std::make_shared<spdlog::logger>("app", sinks.begin(), sinks.end());
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%Y-%m-%d][%H:%M:%S][%l]%v",
        o.local_time ? spdlog::pattern_time_type::local : spdlog::pattern_time_type::utc));
    // log::Level is one above spdlog's level, so the option's level minus one is the lowest level
    // kept. The default, Trace, keeps everything.
    logger->set_level(static_cast<spdlog::level::level_enum>(static_cast<int>(o.level) - 1));
    // Flushing at trace or above flushes after every record.
    logger->flush_on(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

// The web-view sink gets only a weak handle, so it stops emitting once the app is freed.
void LogPlugin::setup(const AppHandle& app) { install(options_, app.app_log_dir(), app.weak_from_this()); }

bool LogPlugin::handle(std::string_view command, Invoke& invoke) {
    if (command != "log") return false;
    const auto& p = invoke.message.payload;
    // A missing or non-integer level, or a non-string message, rejects the call but still claims
    // it.
    if (!p.is_object() || !p.contains("level") || !p["level"].is_number_integer())
        return invoke.resolver.reject(invalid_argument("plugin:log|log", "level", "expected a number")), true;
    if (!p.contains("message") || !p["message"].is_string())
        return invoke.resolver.reject(invalid_argument("plugin:log|log", "message", "expected a string")), true;
    // Levels are clamped to 1..5, so 0 logs as 1 and 9 as 5.
    int level = std::clamp(p["level"].get<int>(), 1, 5);
    // `location` becomes the record's target, "webview" when it is absent or not a string.
    std::string target =
        p.contains("location") && p["location"].is_string() ? p["location"].get<std::string>() : "webview";
    log::write(static_cast<log::Level>(level), target, p["message"].get<std::string>());
    invoke.resolver.resolve(nullptr);
    return true;
}

}  // namespace appshell::plugins
