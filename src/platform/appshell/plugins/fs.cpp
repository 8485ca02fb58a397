/*
 * Serves the fs plug-in. It claims every command in kAll but serves only six read-only ones and
 * rejects the rest. For those six it builds an absolute path, checks it with the scope function
 * given at construction, then answers. `exists`, `stat`, `lstat` and `read_dir` answer from
 * metadata, while `read_file` and `read_text_file` read the whole file through read_all. Failures
 * reject with a message naming the path.
 */
#include "platform/appshell/plugins/fs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/appshell/plugins/args.hpp"
#include "platform/appshell/plugins/path.hpp"

namespace appshell::plugins {

namespace fs = std::filesystem;

namespace {

// Every command name the plug-in claims. A name outside this list returns false, and one inside it
// that is not offered is rejected as not supported.
constexpr std::string_view kAll[] = {"copy_file",
                                     "create",
                                     "exists",
                                     "fstat",
                                     "ftruncate",
                                     "lstat",
                                     "mkdir",
                                     "open",
                                     "read",
                                     "read_dir",
                                     "read_file",
                                     "read_text_file",
                                     "read_text_file_lines",
                                     "read_text_file_lines_next",
                                     "remove",
                                     "rename",
                                     "seek",
                                     "stat",
                                     "truncate",
                                     "unwatch",
                                     "watch",
                                     "write",
                                     "write_file",
                                     "write_text_file"};

// The absolute path a call names: `path`, under `options.baseDir` when one is given.
std::optional<fs::path> target_path(Invoke& inv) {
    auto p = args::string(inv, "path");
    if (!p) return std::nullopt;
    fs::path path(*p);
    // An absent or null baseDir leaves `path` as given. A non-string baseDir, or a name
    // app_directory does not map, rejects the `options` argument.
    if (const json* o = args::field(inv, "options");
        o && o->is_object() && o->contains("baseDir") && !(*o)["baseDir"].is_null()) {
        const auto& b = (*o)["baseDir"];
        auto base = b.is_string() ? app_directory(b.get<std::string>(), inv.app->context().identifier) : std::nullopt;
        if (!base) {
            args::reject_arg(inv, "options", "unknown base directory");
            return std::nullopt;
        }
        // fs::path's operator/ returns an absolute right side unchanged, so baseDir changes only
        // relative paths: a base mapped to D makes "a/b.txt" into D/a/b.txt.
        path = *base / path;
    }
    // A relative path without a base is refused, so nothing is resolved against the working
    // directory.
    if (!path.is_absolute()) {
        inv.resolver.reject("forbidden path: " + path.string() + " (paths must be absolute)");
        return std::nullopt;
    }
    // Lexical normalisation folds . and .. before the scope check sees the path, so /a/b/../c
    // becomes /a/c. Symbolic links are not followed here.
    return path.lexically_normal();
}

// Gives whole milliseconds since the epoch: 5 s and 250999999 ns give 5000 + 250 = 5250.
json time_ms(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000; }

// Birth time and file attributes are always null. `readonly` looks only at the owner's write bit,
// so mode 0444 gives true and 0644 false.
json file_info(const struct stat& st) {
    json j;
    j["isFile"] = S_ISREG(st.st_mode);
    j["isDirectory"] = S_ISDIR(st.st_mode);
    j["isSymlink"] = S_ISLNK(st.st_mode);
    j["size"] = static_cast<std::uint64_t>(st.st_size);
    j["mtime"] = time_ms(st.st_mtim);
    j["atime"] = time_ms(st.st_atim);
    j["birthtime"] = nullptr;
    j["readonly"] = (st.st_mode & S_IWUSR) == 0;
    j["fileAttributes"] = nullptr;
    j["dev"] = static_cast<std::uint64_t>(st.st_dev);
    j["ino"] = static_cast<std::uint64_t>(st.st_ino);
    j["mode"] = static_cast<std::uint32_t>(st.st_mode);
    j["nlink"] = static_cast<std::uint64_t>(st.st_nlink);
    j["uid"] = static_cast<std::uint32_t>(st.st_uid);
    j["gid"] = static_cast<std::uint32_t>(st.st_gid);
    j["rdev"] = static_cast<std::uint64_t>(st.st_rdev);
    j["blksize"] = static_cast<std::uint64_t>(st.st_blksize);
    j["blocks"] = static_cast<std::uint64_t>(st.st_blocks);
    return j;
}

std::optional<std::string> read_all(const fs::path& p, std::string& error) {
    std::error_code ec;
    // Errors from these checks are dropped. A path that cannot be inspected, or does not exist,
    // falls through to the open below, which reports the failure.
    if (fs::is_directory(p, ec)) {
        error = "failed to read file at path: " + p.string() + " with error: Is a directory";
        return std::nullopt;
    }
    // A FIFO or device would block the worker forever; only regular files are read.
    if (fs::exists(p, ec) && !fs::is_regular_file(p, ec)) {
        error = "failed to read file at path: " + p.string() + " with error: Not a regular file";
        return std::nullopt;
    }
    std::ifstream f(p, std::ios::binary);
    if (!f) {
        error = "failed to open file at path: " + p.string() + " with error: " + std::strerror(errno);
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) {
        error = "failed to read file at path: " + p.string();
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

bool FsPlugin::handle(std::string_view command, Invoke& inv) {
    if (std::find(std::begin(kAll), std::end(kAll), command) == std::end(kAll)) return false;
    const bool offered = command == "read_file" || command == "read_text_file" || command == "exists" ||
                         command == "stat" || command == "lstat" || command == "read_dir";
    if (!offered) {
        inv.resolver.reject("plugin:fs|" + std::string(command) + " is not supported");
        return true;
    }
    auto path = target_path(inv);
    if (!path) return true;
    // An empty scope function refuses every path. The check sees the normalised absolute path.
    if (!allows_ || !allows_(*path)) {
        inv.resolver.reject("forbidden path: " + path->string());
        return true;
    }
    if (command == "exists") {
        std::error_code ec;
        // fs::exists with an error code answers false both for a missing path and when the check
        // itself fails.
        inv.resolver.resolve(fs::exists(*path, ec));
        return true;
    }
    if (command == "stat" || command == "lstat") {
        struct stat st {};
        // stat follows a symbolic link and describes its target, so only lstat can report
        // isSymlink true.
        const int rc = command == "stat" ? ::stat(path->c_str(), &st) : ::lstat(path->c_str(), &st);
        if (rc != 0)
            inv.resolver.reject("failed to get metadata of path: " + path->string() +
                                " with error: " + std::strerror(errno));
        else
            inv.resolver.resolve(file_info(st));
        return true;
    }
    if (command == "read_dir") {
        std::error_code ec;
        json out = json::array();
        // Iteration stops at the first error, which rejects the whole listing even if entries were
        // gathered. std::filesystem never lists . or ..
        for (fs::directory_iterator it(*path, ec), end; !ec && it != end; it.increment(ec)) {
            // Errors for a single entry go to e2 and are ignored, so an unreadable entry shows
            // false flags and does not fail the listing. is_directory follows links, so a link to
            // a folder shows isDirectory and isSymlink both true.
            std::error_code e2;
            const auto st = it->symlink_status(e2);
            out.push_back({{"name", it->path().filename().string()},
                           {"isDirectory", it->is_directory(e2)},
                           {"isFile", it->is_regular_file(e2)},
                           {"isSymlink", fs::is_symlink(st)}});
        }
        if (ec)
            inv.resolver.reject("failed to read directory at path: " + path->string() + " with error: " + ec.message());
        else
            inv.resolver.resolve(out);
        return true;
    }
    // Only read_file and read_text_file reach this point.
    std::string error;
    auto bytes = read_all(*path, error);
    if (!bytes) {
        inv.resolver.reject(error);
        return true;
    }
    if (command == "read_text_file") {
        // The file's bytes go out as one JSON string.
        inv.resolver.resolve(*bytes);
        return true;
    }
    // Bytes travel as a JSON array of numbers.
    std::string text;
    // Each byte takes at most three digits and a comma, plus two brackets. The bytes 0x00 and 0xFF
    // give "[0,255]". The text is already JSON, so it goes to resolve_raw as it is.
    text.reserve(bytes->size() * 4 + 2);
    text.push_back('[');
    for (std::size_t i = 0; i < bytes->size(); ++i) {
        if (i) text.push_back(',');
        // The cast keeps bytes above 0x7F positive, so 0xE9 gives 233 and not -23.
        text += std::to_string(static_cast<unsigned char>((*bytes)[i]));
    }
    text.push_back(']');
    inv.resolver.resolve_raw(std::move(text));
    return true;
}

}  // namespace appshell::plugins
