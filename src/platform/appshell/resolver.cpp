/*
 * Answers command calls and reads file bodies. Each Resolver copy shares one state, so only the
 * first answer reaches the sink, and a call whose last copy goes unanswered is rejected. FileBody
 * reads a descriptor whole and reports once whether that succeeded.
 */
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/appshell/app.hpp"

namespace appshell {

// The body owns `fd` and closes it when destroyed; `done` learns once whether the bytes were all
// read.
FileBody::FileBody(int fd, std::uint64_t size, std::function<void(bool complete)> done)
    : fd_(fd), size_(size), done_(std::move(done)) {}

FileBody::~FileBody() {
    // Reports an incomplete read unless take_all has already reported.
    finish(false);
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> FileBody::take_all() {
    std::string bytes(static_cast<std::size_t>(size_), '\0');
    std::size_t used = 0;
    while (used < bytes.size()) {
        // pread reads at explicit offsets from 0. For size 10, reads of 4 and 6 bytes take `used`
        // to 4 and then 10.
        const ssize_t n = ::pread(fd_, bytes.data() + used, bytes.size() - used, static_cast<off_t>(used));
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 means the file ended before `size_` bytes, which counts as a failure.
        if (n <= 0) {
            finish(false);
            return std::nullopt;
        }
        used += static_cast<std::size_t>(n);
    }
    finish(true);
    return bytes;
}

void FileBody::finish(bool complete) {
    // `done` is taken under the lock and called outside it, so it runs at most once.
    std::function<void(bool)> done;
    {
        std::lock_guard lock(mutex_);
        done = std::move(done_);
        done_ = nullptr;
    }
    if (done) done(complete);
}

struct Resolver::Shared {
    std::mutex mutex;
    Sink sink;
    bool answered = false;

    void answer(bool ok, std::string text, Resolver::Body body = Resolver::Body::json,
                std::shared_ptr<FileBody> file = nullptr) {
        Sink s;
        {
            std::lock_guard lock(mutex);
            // Every answer after the first is dropped.
            if (answered) return;
            answered = true;
            s = std::move(sink);
        }
        // The sink runs outside the lock; calling answered() from it would otherwise deadlock.
        if (s) s(ok, std::move(text), body, std::move(file));
    }
};

Resolver::Resolver(Sink sink) : shared_(std::make_shared<Shared>()) { shared_->sink = std::move(sink); }

Resolver::~Resolver() {
    // A call must never hang: a resolver dropped unanswered rejects.
    if (shared_ && shared_.use_count() == 1 && !shared_->answered)
        shared_->answer(false, json("The command ended without an answer").dump());
}

void Resolver::resolve(const json& value) {
    // Compact output, with invalid UTF-8 replaced rather than thrown on.
    if (shared_) shared_->answer(true, value.dump(-1, ' ', false, json::error_handler_t::replace));
}
void Resolver::resolve_raw(std::string json_text) {
    if (shared_) shared_->answer(true, std::move(json_text));
}
void Resolver::resolve_bytes(std::string bytes) {
    if (shared_) shared_->answer(true, std::move(bytes), Body::bytes);
}
void Resolver::resolve_file(std::shared_ptr<FileBody> file) {
    // The text is empty; the bytes come from the file.
    if (shared_) shared_->answer(true, std::string(), Body::file, std::move(file));
}
void Resolver::reject(const json& value) {
    if (shared_) shared_->answer(false, value.dump(-1, ' ', false, json::error_handler_t::replace));
}
bool Resolver::answered() const {
    // A resolver with no shared state has nothing left to answer.
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return shared_->answered;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// For example ("open", "path", "missing") gives "invalid args `path` for command `open`: missing".
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view why) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

std::string state_not_managed(std::string_view command, std::string_view key) {
    return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) +
           "`. You must call `.manage()` before using this command";
}

}  // namespace appshell
