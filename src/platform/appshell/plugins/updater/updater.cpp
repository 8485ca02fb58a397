/*
 * Finds, downloads and installs signed updates of the running executable. check fetches a JSON
 * manifest over HTTPS from each configured endpoint in turn, stores the first release newer than
 * the running version for this target in found_ under a fresh id, and describes it to the page.
 * download_and_install takes that id, checks the signed trusted comment before any download,
 * streams the package into a locked temporary file beside the executable, verifies the whole
 * file's signature, then renames it over the executable. A process-wide registry of files being
 * written lets an exit remove them, and a lock probe removes those left by killed processes.
 */
#include "platform/appshell/plugins/updater/updater.hpp"

#include "common/https.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "platform/appshell/plugins/args.hpp"
#include "platform/appshell/plugins/os.hpp"
#include "platform/appshell/plugins/updater/minisign.hpp"

namespace appshell::plugins {

namespace fs = std::filesystem;
using tesmors::Error;

// ---- versions ----

namespace semver {

namespace {
bool numeric(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}
std::optional<unsigned long> number(std::string_view s) {
    // Rejects leading zeros ("01") and more than 18 digits, so stoul never sees a value above
    // 10^18 - 1.
    if (!numeric(s) || (s.size() > 1 && s[0] == '0') || s.size() > 18) return std::nullopt;
    return std::stoul(std::string(s));
}
// Unlike the path splitter, empty pieces are kept, so "1..2" yields an empty middle part that
// number then rejects.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto i = s.find(sep, start);
        out.push_back(s.substr(start, i == std::string_view::npos ? std::string_view::npos : i - start));
        if (i == std::string_view::npos) return out;
        start = i + 1;
    }
}
bool identifier_ok(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    return true;
}
}  // namespace

std::optional<Version> parse(std::string_view t) {
    // Trace of "v1.2.3-rc.1+build.5": the v goes, the build metadata is checked and dropped, pre
    // becomes ["rc", "1"], and 1, 2, 3 fill the core.
    if (!t.empty() && (t[0] == 'v' || t[0] == 'V')) t.remove_prefix(1);
    if (auto plus = t.find('+'); plus != std::string_view::npos) {
        for (auto id : split(t.substr(plus + 1), '.'))
            if (!identifier_ok(id)) return std::nullopt;
        t = t.substr(0, plus);
    }
    Version v;
    // The first '-' starts the pre-release, so later hyphens, as in "rc-1", stay part of an
    // identifier.
    if (auto dash = t.find('-'); dash != std::string_view::npos) {
        for (auto id : split(t.substr(dash + 1), '.')) {
            // Numeric identifiers with leading zeros are refused, which lets compare order numbers
            // by length and then by text.
            if (!identifier_ok(id) || (numeric(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
            v.pre.emplace_back(id);
        }
        t = t.substr(0, dash);
    }
    auto parts = split(t, '.');
    // Exactly three dot-separated numbers are required, so "1.2" fails.
    if (parts.size() != 3) return std::nullopt;
    auto a = number(parts[0]), b = number(parts[1]), c = number(parts[2]);
    if (!a || !b || !c) return std::nullopt;
    v.major = *a;
    v.minor = *b;
    v.patch = *c;
    return v;
}

int compare(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A pre-release sorts before its release.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const auto& x = a.pre[i];
        const auto& y = b.pre[i];
        const bool nx = numeric(x), ny = numeric(y);
        if (nx && ny) {
            // Numbers compare by length first, then as text, which gives numeric order because
            // leading zeros were refused: "2" sorts before "10".
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (x != y) return x < y ? -1 : 1;
        } else if (nx != ny) {
            // A numeric identifier sorts before an alphanumeric one.
            return nx ? -1 : 1;
        } else if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // With all shared identifiers equal, the longer list is higher: 1.0.0-alpha sorts before
    // 1.0.0-alpha.1.
    if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
    return 0;
}

}  // namespace semver

// ---- manifest ----

tesmors::Result<std::optional<Release>> release_from_manifest(const json& m, const std::string& target,
                                                              const std::string& current) {
    // Three outcomes: an error for a malformed manifest or version, an empty optional when the
    // offer is not newer, and a Release otherwise.
    if (!m.is_object() || !m.contains("version") || !m["version"].is_string())
        return Error("The release manifest has no version");
    const auto offered = semver::parse(m["version"].get<std::string>());
    if (!offered) return Error("The release manifest's version is not a semantic version");
    const auto running = semver::parse(current);
    if (!running) return Error("The running version is not a semantic version");
    // An equal or older version is no update: manifest "1.2.0" against running "1.2.0" compares as
    // 0 and gives an empty result.
    if (semver::compare(*offered, *running) <= 0) return std::optional<Release>();

    Release r;
    r.version = m["version"].get<std::string>();
    // The stored version loses a leading 'v', the same form signed_release_version returns, so the
    // two can be compared as strings.
    if (!r.version.empty() && (r.version[0] == 'v' || r.version[0] == 'V')) r.version.erase(0, 1);
    if (m.contains("notes") && m["notes"].is_string()) r.body = m["notes"].get<std::string>();
    if (m.contains("pub_date") && m["pub_date"].is_string()) r.date = m["pub_date"].get<std::string>();
    r.raw = m;
    const json* entry = nullptr;
    // Only the entry under this exact target key is used, such as "linux-x86_64".
    if (m.contains("platforms") && m["platforms"].is_object() && m["platforms"].contains(target))
        entry = &m["platforms"][target];
    if (!entry || !entry->is_object()) return Error("The release manifest has no package for " + target);
    if (!entry->contains("url") || !(*entry)["url"].is_string() || !entry->contains("signature") ||
        !(*entry)["signature"].is_string())
        return Error("The release manifest's package for " + target + " has no url or signature");
    r.url = (*entry)["url"].get<std::string>();
    r.signature = (*entry)["signature"].get<std::string>();
    return std::optional<Release>(std::move(r));
}

std::optional<std::string> signed_release_version(std::string_view comment) {
    constexpr std::string_view kPrefix = "release ";
    // Accepts "release v1.2.0" or "release 1.2.0" and returns "1.2.0"; any other form, or a
    // version that does not parse, gives nullopt.
    if (comment.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    std::string version(comment.substr(kPrefix.size()));
    if (!version.empty() && (version[0] == 'v' || version[0] == 'V')) version.erase(0, 1);
    if (!semver::parse(version)) return std::nullopt;
    return version;
}

// ---- downloads in progress ----

namespace {

// Packages being written, so that an exit in the middle of a download leaves none behind.
struct Pending {
    std::mutex mutex;
    std::map<std::string, std::atomic<bool>*> downloads;  // package path -> its give-up flag
    // Read by on_progress for every transfer, not only for downloads listed in the map.
    std::atomic<bool> exiting{false};
};

// Declared ahead so abandon_at_exit, which pending registers, can call it.
Pending& pending();

void abandon_at_exit() {
    pending().exiting = true;  // also ends manifest fetches, so the exit does not wait
    abandon_downloads();
}

Pending& pending() {
    // Never destroyed: downloads may still be ending while the process exits.
    static Pending* p = [] {
        // The atexit hook is registered together with the first creation, so it runs once per
        // process.
        auto* made = new Pending;
        std::atexit(&abandon_at_exit);
        return made;
    }();
    return *p;
}

}  // namespace

void abandon_downloads() {
    auto& p = pending();
    std::lock_guard lock(p.mutex);
    // Each listed package is unlinked and its flag set, so the next progress callback of that
    // download ends it; holding the mutex keeps TempFile from adding or removing entries
    // meanwhile.
    for (const auto& [path, flag] : p.downloads) {
        ::unlink(path.c_str());
        *flag = true;
    }
}

// ---- HTTPS ----

namespace {

struct Transfer {
    std::function<bool(const char*, std::size_t)> sink;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* p) {
    auto* t = static_cast<Transfer*>(p);
    // Returning fewer bytes than given makes curl end the transfer with a write error.
    return t->sink(data, size * n) ? size * n : 0;
}

int on_progress(void* abandoned, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const bool stop = pending().exiting || (abandoned && *static_cast<std::atomic<bool>*>(abandoned));
    return stop ? 1 : 0;  // nonzero ends the transfer
}

bool https_url(const std::string& url) { return url.size() > 8 && strncasecmp(url.c_str(), "https://", 8) == 0; }

struct Bounds {
    std::uint64_t max_bytes = 0;  // none when 0
    long slow_bytes_per_second = kSlowBytesPerSecond;
    std::chrono::seconds slow_time = kSlowTime;
    std::atomic<bool>* abandoned = nullptr;  // set: give up
};

// GET over HTTPS only; `sink` gets the body in pieces and may stop the transfer.
tesmors::Status<> https_get(const std::string& url, const std::optional<fs::path>& ca_file, const Bounds& bounds,
                            std::function<bool(const char*, std::size_t)> sink,
                            std::function<void(CURL*)> on_first = nullptr) {
    // curl's global setup runs once per process, and its outcome is remembered for every later
    // call.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) return Error("The HTTP client failed to start");
    if (!https_url(url)) return Error("Only https addresses are used for updates");
    CURL* c = curl_easy_init();
    if (!c) return Error("The HTTP client failed to start");
    bool first = true;
    Transfer t{[&](const char* d, std::size_t n) {
        // on_first runs just before the first piece of body, when the headers are known, so the
        // content length can be read there.
        if (first && on_first) on_first(c);
        first = false;
        return sink(d, n);
    }};
    char errbuf[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Options set after the shared ones replace any value those set.
    tesmors::set_https_download_options(c, 5L);
    // Stricter than the shared options: a trickle would hold the install lock for hours.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, bounds.slow_bytes_per_second);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(bounds.slow_time.count()));
    // A length announced above the ceiling is refused before the body.
    if (bounds.max_bytes) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(bounds.max_bytes));
    // curl's progress callbacks are off unless NOPROGRESS is cleared; with them on, on_progress
    // can end the transfer on exit or abandonment.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, static_cast<void*>(bounds.abandoned));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "tesmors-updater");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    if (ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file->c_str());
    const CURLcode rc = curl_easy_perform(c);
    // A successful transfer with an empty body never reached the sink, so on_first still runs once
    // here.
    if (first && on_first && rc == CURLE_OK) on_first(c);
    curl_easy_cleanup(c);
    // Each curl outcome maps to its own message; errbuf holds curl's detail when curl wrote one.
    if (rc == CURLE_OPERATION_TIMEDOUT) return Error("The server sends too slowly");
    if (rc == CURLE_FILESIZE_EXCEEDED) return Error("The package is larger than an update may be");
    if (rc == CURLE_ABORTED_BY_CALLBACK) return Error("The download was abandoned");
    if (rc != CURLE_OK) return Error(*errbuf ? errbuf : curl_easy_strerror(rc));
    return tesmors::ok_status();
}

fs::path running_executable() {
    std::error_code ec;
    std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
    // Linux adds " (deleted)" to this link once the file it named was replaced or removed, as
    // after an install renames over it.
    if (const std::string gone = " (deleted)"; exe.ends_with(gone)) exe.resize(exe.size() - gone.size());
    return exe;
}

json description(std::uint64_t id, const std::string& current, const Release& r) {
    json j;
    j["rid"] = id;
    j["available"] = true;
    j["currentVersion"] = current;
    j["version"] = r.version;
    // An empty date or empty notes become null for the page.
    j["date"] = r.date.empty() ? json(nullptr) : json(r.date);
    j["body"] = r.body.empty() ? json(nullptr) : json(r.body);
    j["rawJson"] = r.raw;
    return j;
}

// A hidden name such as ".app.update-", followed by a random suffix; create and the stale-file
// sweep both use it.
std::string temp_prefix(const fs::path& executable) { return "." + executable.filename().string() + ".update-"; }

// Writes the package beside the executable, so the final rename stays on one file system. The
// file is locked while it is written: an unlocked one was left by a download that was killed.
struct TempFile {
    fs::path path;
    int fd = -1;
    // Set by abandon_downloads; on_progress reads it through Bounds and ends this download.
    std::atomic<bool> abandoned{false};

    tesmors::Status<> create(const fs::path& executable) {
        // mkostemp replaces the six X's with a unique suffix, creates the file exclusively and
        // writes the final name back into pattern.
        std::string pattern = (executable.parent_path() / (temp_prefix(executable) + "XXXXXX")).string();
        // The registry lock is held across creation and registration, so an exit cannot miss a
        // file that already exists.
        std::lock_guard lock(pending().mutex);
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) return Error(std::strerror(errno));
        path = pattern;
        pending().downloads[path.string()] = &abandoned;
        // The exclusive lock marks the file as in use for remove_abandoned_packages; if it fails,
        // the file is already registered and the destructor removes it.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return Error(std::strerror(errno));
        return tesmors::ok_status();
    }
    // The file is installed under another name; nothing to remove any more.
    void release() {
        std::lock_guard lock(pending().mutex);
        pending().downloads.erase(path.string());
        // Clearing the path keeps the destructor from unlinking the file now installed as the
        // executable; the descriptor is still closed there.
        path.clear();
    }
    ~TempFile() {
        // Unlink and erase happen under the registry lock, so abandon_downloads never sees an
        // entry whose file is already gone.
        if (!path.empty()) {
            std::lock_guard lock(pending().mutex);
            ::unlink(path.c_str());
            pending().downloads.erase(path.string());
        }
        if (fd >= 0) ::close(fd);
    }
};

// Packages of downloads that ended without clean-up (the process was killed).
void remove_abandoned_packages(const fs::path& executable) {
    const std::string prefix = temp_prefix(executable);
    std::error_code ec;
    // Directory errors end the sweep quietly, and the caller goes on.
    for (fs::directory_iterator it(executable.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0 || !it->is_regular_file(ec)) continue;
        // O_NOFOLLOW refuses symbolic links, so only real files with the prefix are opened.
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        // Locked: a download of this or another instance is still writing it.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(it->path().c_str());
        ::close(fd);
    }
}

}  // namespace

UpdaterOptions UpdaterPlugin::effective(const Context& c) const {
    // Explicit options win; plugin settings fill only empty endpoints and pubkey, and built-in
    // defaults fill the rest.
    UpdaterOptions o = options_;
    auto it = c.plugin_settings.find("updater");
    const json settings = it == c.plugin_settings.end() ? json() : json(it->second);
    if (o.endpoints.empty() && settings.is_object() && settings.contains("endpoints") &&
        settings["endpoints"].is_array())
        for (const auto& e : settings["endpoints"])
            if (e.is_string()) o.endpoints.push_back(e.get<std::string>());
    if (o.pubkey.empty() && settings.is_object() && settings.contains("pubkey") && settings["pubkey"].is_string())
        o.pubkey = settings["pubkey"].get<std::string>();
    // The package version is preferred over the context version when it is set.
    if (!o.current_version) o.current_version = c.package.version.empty() ? c.version : c.package.version;
    // The manifest's platform key, such as "linux-aarch64" on an arm64 machine.
    if (o.target.empty()) o.target = "linux-" + os_info::arch();
    if (!o.executable) o.executable = running_executable();
    if (o.max_package_bytes == 0) o.max_package_bytes = kMaxPackageBytes;
    if (o.slow_bytes_per_second <= 0) o.slow_bytes_per_second = kSlowBytesPerSecond;
    if (o.slow_time.count() <= 0) o.slow_time = kSlowTime;
    return o;
}

void UpdaterPlugin::check(Invoke& inv) {
    const auto o = effective(inv.app->context());
    if (o.endpoints.empty()) return inv.resolver.reject("No update endpoint is configured");
    // Stale packages are swept on every check, before any network work.
    remove_abandoned_packages(*o.executable);
    std::string last_error = "Could not fetch a valid release manifest from the update endpoint";
    // No size ceiling and no abandon flag for manifests: the sink below caps their size, and only
    // an exit ends them early.
    const Bounds bounds{0, o.slow_bytes_per_second, o.slow_time};
    for (const auto& endpoint : o.endpoints) {
        std::string body;
        auto got = https_get(endpoint, o.ca_file, bounds, [&](const char* d, std::size_t n) {
            body.append(d, n);
            // Returning false past 1 MiB ends the transfer with a write error, handled like any
            // failed fetch.
            return body.size() <= (1u << 20);  // a manifest is small
        });
        // Fetch and JSON failures move on to the next endpoint, keeping the latest message for the
        // final rejection.
        if (!got) {
            last_error = "Could not fetch the release manifest: " + got.error().message();
            continue;
        }
        const auto manifest = json::parse(body, nullptr, false);
        if (manifest.is_discarded()) {
            last_error = "The release manifest is not valid JSON";
            continue;
        }
        auto release = release_from_manifest(manifest, o.target, *o.current_version);
        // A parsed manifest decides the answer: its errors reject at once, without trying further
        // endpoints.
        if (!release) return inv.resolver.reject(release.error().message());
        // Null tells the page that no newer release exists.
        if (!*release) return inv.resolver.resolve(nullptr);
        std::uint64_t id;
        {
            std::lock_guard lock(mutex_);
            // Each found release gets a new id; entries leave found_ only after a successful
            // install, so a page can check repeatedly and use any id it was given.
            id = ++next_id_;
            found_[id] = **release;
        }
        return inv.resolver.resolve(description(id, *o.current_version, **release));
    }
    inv.resolver.reject(last_error);
}

void UpdaterPlugin::download_and_install(Invoke& inv) {
    const json* rid = args::field(inv, "rid");
    // The id must be an unsigned integer, the rid of an earlier check.
    if (!rid || !rid->is_number_unsigned()) return args::reject_arg(inv, "rid", "expected the id of a found update");
    auto channel = args::string(inv, "onEvent");
    if (!channel) return;
    // Progress goes to the caller's own channel event, never to another event name.
    static const std::regex channel_name("updater://download/[A-Za-z0-9_-]{1,64}");
    if (!std::regex_match(*channel, channel_name))
        return args::reject_arg(inv, "onEvent", "expected a download channel");
    Release release;
    {
        std::lock_guard lock(mutex_);
        auto it = found_.find(rid->get<std::uint64_t>());
        if (it == found_.end())
            return inv.resolver.reject("The update is no longer available; check for updates again");
        // A copy is taken so the lock is not held during the download.
        release = it->second;
    }
    const auto o = effective(inv.app->context());
    // The public key comes from options or settings, the signature from the manifest entry.
    auto key = minisign::parse_public_key(o.pubkey);
    if (!key) return inv.resolver.reject("The update public key is not usable: " + key.error().message());
    auto sig = minisign::parse_signature(release.signature);
    if (!sig) return inv.resolver.reject("The update signature is not usable: " + sig.error().message());
    // The signed release must be the announced one and newer than this one, before any download.
    if (auto v = minisign::verify_trusted_comment(*key, *sig); !v)
        return inv.resolver.reject("The update's signature is not valid: " + v.error().message());
    // The trusted comment must read "release <version>".
    const auto signed_version = signed_release_version(sig->trusted_comment);
    if (!signed_version) return inv.resolver.reject("The update's signature names no release version");
    const auto running = semver::parse(*o.current_version);
    // Both versions have lost any leading 'v', so "v1.3.0" signed and "1.3.0" announced match.
    if (*signed_version != release.version)
        return inv.resolver.reject("The update's signed version " + *signed_version + " is not the announced version " +
                                   release.version);
    // parse cannot fail here, since signed_release_version returns only versions that parse.
    if (!running || semver::compare(*semver::parse(*signed_version), *running) <= 0)
        return inv.resolver.reject("The update's signed version " + *signed_version +
                                   " is not newer than the running version " + *o.current_version);

    // Events go back only to the window that made the call; emit failures are ignored.
    const std::string window = inv.message.window_label;
    auto send = [&](const json& ev) { (void)inv.app->emit_to(window, *channel, ev); };

    // try_to_lock refuses a second install running at the same time instead of queueing it.
    std::unique_lock installing(install_mutex_, std::try_to_lock);
    if (!installing.owns_lock()) return inv.resolver.reject("An update is already being downloaded");
    const fs::path target = *o.executable;
    // Leftovers are swept again just before a new package is created beside the target.
    remove_abandoned_packages(target);
    TempFile tmp;
    if (auto made = tmp.create(target); !made)
        return inv.resolver.reject("Failed to install the update: " + made.error().message());

    bool write_failed = false;
    std::optional<std::string> refused;
    std::uint64_t received = 0;
    // Stays -1 until on_first reads the length; curl also reports -1 when the server announced
    // none.
    curl_off_t announced = -1;
    auto got = https_get(
        release.url, o.ca_file, Bounds{o.max_package_bytes, o.slow_bytes_per_second, o.slow_time, &tmp.abandoned},
        [&](const char* d, std::size_t n) {
            // Never more than announced, nor than the ceiling when nothing was announced.
            received += n;
            // With 1000 bytes announced, a piece that brings received to 1001 stops the transfer.
            if (announced >= 0 && received > std::uint64_t(announced)) {
                refused = "The server sent more than the announced length";
                return false;
            }
            if (received > o.max_package_bytes) {
                refused = "The package is larger than an update may be";
                return false;
            }
            // Writes repeat until the whole piece is on disk, retrying after EINTR; a zero or
            // failed write stops the transfer.
            for (std::size_t done = 0; done < n;) {
                const ssize_t w = ::write(tmp.fd, d + done, n - done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    write_failed = true;
                    return false;
                }
                done += static_cast<std::size_t>(w);
            }
            // Each written piece reports its own length, not the running total.
            send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
            return true;
        },
        [&](CURL* c) {
            // Reads the announced length when the first body bytes arrive and tells the page, with
            // null when it is unknown.
            curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            send({{"event", "Started"},
                  {"data", {{"contentLength", announced >= 0 ? json(announced) : json(nullptr)}}}});
        });
    // write_failed and refused are checked before got, because they explain the write error curl
    // reports when the sink returns false.
    if (write_failed) return inv.resolver.reject("Failed to write the downloaded update");
    if (refused) return inv.resolver.reject("Failed to download the update: " + *refused);
    if (!got) return inv.resolver.reject("Failed to download the update: " + got.error().message());
    send({{"event", "Finished"}});

    // Nothing is installed before the signature checks out.
    if (::fsync(tmp.fd) != 0) return inv.resolver.reject("Failed to write the downloaded update");
    // The signature is checked over the file as written to disk, after fsync, not over the bytes
    // as they arrived.
    if (auto v = minisign::verify_file(*key, *sig, tmp.path); !v)
        return inv.resolver.reject("The update's signature is not valid: " + v.error().message());

    struct stat st {};
    // The new executable keeps the old one's permission bits, or 0755 when they cannot be read,
    // and is always readable and executable by its owner.
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
    if (::fchmod(tmp.fd, mode | S_IRUSR | S_IXUSR) != 0)
        return inv.resolver.reject("Failed to install the update: " + std::string(std::strerror(errno)));
    // The descriptor (and its lock) stays open until the package has its final name.
    if (::rename(tmp.path.c_str(), target.c_str()) != 0)
        return inv.resolver.reject("Failed to install the update: " + std::string(std::strerror(errno)));
    tmp.release();
    // The rename is durable once the folder is written.
    if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    {
        std::lock_guard lock(mutex_);
        // The id is used up only after a successful install; a failure leaves it for another
        // attempt.
        found_.erase(rid->get<std::uint64_t>());
    }
    inv.resolver.resolve(nullptr);
}

bool UpdaterPlugin::handle(std::string_view command, Invoke& inv) {
    // The separate download and install commands get a rejection naming the combined one; any
    // other command returns false.
    if (command == "check")
        check(inv);
    else if (command == "download_and_install")
        download_and_install(inv);
    else if (command == "download" || command == "install")
        inv.resolver.reject("plugin:updater|" + std::string(command) + " is not supported; use download_and_install");
    else
        return false;
    return true;
}

}  // namespace appshell::plugins
