/*
 * Locates, checks, fetches and verifies the FFmpeg binary, and builds the conversion command line.
 * The launcher's only state is its settings and log sink. The executable is the tool directory's
 * "ffmpeg" when that file exists, otherwise the bare name, which the process runner resolves.
 * `is_installed` and `version` run it with `-version`. `download` streams an HTTPS GET through
 * curl into a new file, `sha256_file` gives the digest to compare with `archive_sha256`, and
 * `unpack` hands the archive to the archive helper. `m4a_arguments` and `render_command` give the
 * conversion's argument list and its quoted text.
 */
#include "library/ffmpeg_launcher.hpp"

#include "common/https.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <openssl/evp.h>

#include "common/process.hpp"
#include "library/ffmpeg_archive.hpp"
#include "library/text.hpp"

namespace tesmors::library {

namespace fs = std::filesystem;

FfmpegSettings FfmpegSettings::from_build() {
    std::string host = TESMORS_FFMPEG_HOST;
    while (!host.empty() && host.back() == '/') host.pop_back();
    FfmpegSettings s;
    s.archive_url = host + "/ffmpeg/getrelease/zip";
    s.archive_sha256 = TESMORS_FFMPEG_SHA256;
    return s;
}

FfmpegLauncher::FfmpegLauncher(FfmpegSettings settings, LogSink log)
    : settings_(std::move(settings)), log_(std::move(log)) {
    // An empty sink is replaced by one that forwards to the application log, so `log` can call
    // `log_` without checking it.
    if (!log_)
        log_ = [](appshell::log::Level level, std::string_view target, std::string_view message) {
            appshell::log::write(level, target, message);
        };
}

void FfmpegLauncher::log(appshell::log::Level level, std::string_view message) const {
    log_(level, kAudioLogTarget, message);
}

Result<fs::path> FfmpegLauncher::tool_dir() const {
    if (settings_.tool_dir) return *settings_.tool_dir;
    std::error_code ec;
    // Without an explicit directory, the running binary's directory is used, found through the
    // Linux /proc/self/exe link; an unreadable link or a path without a parent gives an error.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path())
        return Error(ec ? ec.message() : "no directory").context("Failed to determine the FFmpeg tool directory");
    return exe.parent_path();
}

std::string FfmpegLauncher::executable() const {
    if (auto dir = tool_dir()) {
        fs::path local = *dir / "ffmpeg";
        std::error_code ec;
        // An error from `exists` counts as absent, and so does a failure of `tool_dir`; both fall
        // through to the bare name.
        if (fs::exists(local, ec)) return local.string();
    }
    return "ffmpeg";
}

bool FfmpegLauncher::is_installed() const {
    // Output is discarded; a failed launch, a nonzero exit or a signal all read as not installed.
    auto r = run_process(executable(), {"-version"}, ProcessStreams::Discard);
    return r && r->success();
}

Result<std::string> FfmpegLauncher::version() const {
    auto r = run_process(executable(), {"-version"});
    if (!r) return r.error().context("Failed to run FFmpeg to read its version");
    if (!r->success()) {
        return Error(r->exited ? "FFmpeg -version exited with status " + std::to_string(r->exit_code)
                               : "FFmpeg -version was ended by signal " + std::to_string(r->signal));
    }
    // First line: "ffmpeg version <version> Copyright ..."
    constexpr std::string_view marker = "ffmpeg version ";
    std::string_view out = r->out;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t eol = out.find('\n', pos);
        std::string_view line = out.substr(pos, eol == std::string_view::npos ? out.npos : eol - pos);
        if (line.substr(0, marker.size()) == marker) {
            std::string_view rest = line.substr(marker.size());
            std::string_view v = rest.substr(0, rest.find_first_of(" \t\r"));
            if (!v.empty()) return lossy_utf8(v);
        }
        if (eol == std::string_view::npos) break;
        pos = eol + 1;
    }
    return Error("FFmpeg -version reported no version");
}

namespace {

struct DownloadFile {
    int fd = -1;
    int error = 0;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* f = static_cast<DownloadFile*>(user);
    size_t len = size * count, done = 0;
    // The loop repeats partial writes and retries on EINTR until all size × count bytes are on
    // disk.
    while (done < len) {
        ssize_t n = ::write(f->fd, data + done, len - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            f->error = errno;
            return 0;  // makes curl stop with a write error
        }
        done += static_cast<size_t>(n);
    }
    return len;
}

}  // namespace

Result<fs::path> FfmpegLauncher::download(const std::string& url, const fs::path& dir) const {
    static std::once_flag curl_init;
    // curl's global state is set up once per process, before the first easy handle.
    std::call_once(curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::string path = (dir / "ffmpeg-download-XXXXXX.zip").string();
    DownloadFile file;
    // The last 4 characters (".zip") are kept as a suffix while XXXXXX is replaced. O_CLOEXEC
    // keeps the descriptor out of child processes.
    file.fd = ::mkostemps(path.data(), 4, O_CLOEXEC);
    if (file.fd < 0) return Error(std::strerror(errno)).context("Failed to create the FFmpeg download file");

    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURLcode rc = CURLE_FAILED_INIT;
    if (curl) {
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        set_https_download_options(c, 10L);
        if (settings_.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, settings_.ca_file->c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &file);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
        rc = curl_easy_perform(c);
    }
    // errno is saved immediately after close, because the error formatting below can overwrite it.
    int close_rc = ::close(file.fd);
    int close_errno = errno;
    // A local write error is checked before the curl code, since it also makes curl fail. curl's
    // own message comes next, then a close failure, where delayed write errors can surface.
    Status<> st = ok_status();
    if (file.error != 0)
        st = Error(std::strerror(file.error)).context("Failed to write the FFmpeg download file");
    else if (rc != CURLE_OK)
        st = Error(*errbuf ? errbuf : curl_easy_strerror(rc));
    else if (close_rc != 0)
        st = Error(std::strerror(close_errno)).context("Failed to write the FFmpeg download file");
    // Any failure removes the partial file, so a returned path always names a complete download.
    if (!st) {
        ::unlink(path.c_str());
        return st.error();
    }
    return fs::path(path);
}

Result<std::string> FfmpegLauncher::sha256_file(const fs::path& file) {
    // The "e" mode flag opens the file close-on-exec, the glibc equivalent of O_CLOEXEC.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.c_str(), "rbe"), std::fclose);
    if (!f) return Error(std::strerror(errno));
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return Error("Cannot start SHA-256");
    std::vector<unsigned char> buf(1 << 16);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0) EVP_DigestUpdate(ctx.get(), buf.data(), n);
    if (std::ferror(f.get())) return Error(std::strerror(errno));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // Each digest byte becomes two lower-case hex digits, high nibble first: 0xA3 gives "a3", so a
    // SHA-256 digest gives 64 characters.
    for (unsigned i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

Status<> FfmpegLauncher::unpack(const fs::path& archive, const fs::path& dir) const {
    return unpack_ffmpeg_archive(archive, dir);
}

std::vector<std::string> m4a_arguments(const std::string& input, const std::string& output) {
    // "-y" lets FFmpeg overwrite an existing output file instead of stopping to ask.
    return {"-i", input, "-c:a", "aac", "-b:a", "128k", "-ar", "16000", "-ac", "1", "-y", output};
}

std::string render_command(const std::string& program, const std::vector<std::string>& args) {
    auto quoted = [](std::string& out, const std::string& s) {
        out += '"';
        for (char c : s) {
            // Only double quotes and backslashes are escaped: a"b\c becomes "a\"b\\c".
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    };
    std::string out;
    quoted(out, program);
    for (const auto& a : args) {
        out += ' ';
        quoted(out, a);
    }
    return out;
}

}  // namespace tesmors::library
