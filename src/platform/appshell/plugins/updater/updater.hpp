#pragma once
// Self-update: fetches the release manifest, compares its version with the running one, and
// downloads, verifies (Minisign) and atomically installs the new executable.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/appshell/app.hpp"

namespace appshell::plugins {

struct UpdaterOptions {
    std::vector<std::string> endpoints;               // from the "updater" settings when empty
    std::string pubkey;                               // likewise
    std::optional<std::string> current_version;       // the package version when absent
    std::optional<std::filesystem::path> ca_file;     // trusted CAs; the system's when absent
    std::optional<std::filesystem::path> executable;  // the file replaced; the running one's when absent
    std::string target;                               // manifest platform key; "linux-<arch>" when empty
};

namespace semver {
struct Version {
    unsigned long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};
// "1.2.3", "v1.2.3", "1.2.3-beta.1+build"; nullopt otherwise.
std::optional<Version> parse(std::string_view text);
// <0, 0, >0 by semantic-version precedence (build metadata ignored).
int compare(const Version& a, const Version& b);
}  // namespace semver

// One release found by a check.
struct Release {
    std::string version, date, body;
    std::string url, signature;
    json raw;
};

// The release the manifest offers for `target`, when its version is newer than `current`.
tesmors::Result<std::optional<Release>> release_from_manifest(const json& manifest, const std::string& target,
                                                              const std::string& current);

class UpdaterPlugin : public Plugin {
public:
    explicit UpdaterPlugin(UpdaterOptions options = {}) : options_(std::move(options)) {}
    std::string name() const override { return "updater"; }
    bool handle(std::string_view command, Invoke& invoke) override;

private:
    void check(Invoke& inv);
    void download_and_install(Invoke& inv);
    UpdaterOptions effective(const Context& c) const;

    UpdaterOptions options_;
    std::mutex mutex_;
    std::map<std::uint64_t, Release> found_;
    std::uint64_t next_id_ = 0;
    std::mutex install_mutex_;
};

}  // namespace appshell::plugins
