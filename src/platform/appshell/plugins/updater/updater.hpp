#pragma once
// Self-update: fetches the release manifest, compares its version with the running one, and
// downloads, verifies (Minisign) and atomically installs the new executable. The signature's
// trusted comment names the release ("release 0.2.0"), so an old build cannot be offered as new.
#include <chrono>
#include <cstdint>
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
    std::uint64_t max_package_bytes = 0;              // kMaxPackageBytes when 0
    long slow_bytes_per_second = 0;                   // a download slower than this for
    std::chrono::seconds slow_time{0};                // this long is given up (kSlow* when 0)
};

// A package is never larger than this, whatever the server announces.
inline constexpr std::uint64_t kMaxPackageBytes = 512ull << 20;
inline constexpr long kSlowBytesPerSecond = 4096;
inline constexpr std::chrono::seconds kSlowTime{30};

// The release a signature's trusted comment names ("release <version>"); nullopt otherwise.
std::optional<std::string> signed_release_version(std::string_view trusted_comment);

// Removes the packages still being downloaded and makes their downloads give up; runs at exit.
void abandon_downloads();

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
    std::mutex install_mutex_;  // one download and installation at a time
};

}  // namespace appshell::plugins
