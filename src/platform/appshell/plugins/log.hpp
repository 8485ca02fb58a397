#pragma once
// The logging plug-in: the logging facade's targets (a file, standard output, the web views),
// a level filter and the page's `log` command.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/appshell/app.hpp"
#include "platform/appshell/log.hpp"

namespace appshell::plugins {

struct LogTarget {
    enum class Kind { Stdout, Stderr, LogDir, Folder, Webview } kind;
    std::string file_name;       // LogDir/Folder: base name without extension
    std::filesystem::path path;  // Folder only
};

struct LogOptions {
    std::vector<LogTarget> targets{{LogTarget::Kind::Stdout, {}, {}}, {LogTarget::Kind::LogDir, {}, {}}};
    log::Level level = log::Level::Trace;
    bool local_time = false;  // default UTC
    std::size_t max_file_size = 40000;
    bool keep_one = true;  // a full file is deleted and begun anew
};

class LogPlugin : public Plugin {
public:
    explicit LogPlugin(LogOptions options) : options_(std::move(options)) {}
    std::string name() const override { return "log"; }
    void setup(const AppHandle& app) override;
    bool handle(std::string_view command, Invoke& invoke) override;

    // Installs the targets; the web-view target emits through `app` while it lives (without a
    // running shell, nothing).
    static void install(const LogOptions& options, const std::filesystem::path& log_dir,
                        std::weak_ptr<const AppHandle> app);

private:
    LogOptions options_;
};

}  // namespace appshell::plugins
