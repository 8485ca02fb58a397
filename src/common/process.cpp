/*
 * Starts a program with posix_spawnp, optionally collecting its output through two pipes, and
 * waits for it to end. run_process builds argv, opens the pipes close-on-exec and wraps their ends
 * in Fd so every return closes them, sets the child's descriptors and signal state, and spawns. It
 * then drains both pipes to end of file before reaping the child with waitpid; draining has to
 * come first, since a child blocked on a full pipe would never exit.
 */
#include "common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace tesmors {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

// Owns one descriptor and closes it on destruction; -1 means none.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Drains both pipes together so a child that fills one of them never blocks.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        // Waits without a timeout; EINTR retries, and any other poll failure ends draining with
        // what was read so far.
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;  // negative fds are skipped by poll
                --open;
            }
        }
    }
}

}  // namespace

Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  ProcessStreams streams) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    // argv[0] is the program as given, and the vector ends with the null pointer the spawn call
    // needs.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const bool collect = streams == ProcessStreams::Collect;
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if (collect) {
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Error(errno_text(errno));
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
            int e = errno;
            ::close(out_pipe[0]);
            ::close(out_pipe[1]);
            return Error(errno_text(e));
        }
    }
    // From here each pipe end closes itself on every return; in Discard mode all four hold -1.
    Fd out_r(out_pipe[0]), out_w(out_pipe[1]), err_r(err_pipe[0]), err_w(err_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input reads /dev/null, so the child never waits for input from the host.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (collect) {
        posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
        posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // Descriptors the host opened without close-on-exec stay out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The child starts with default dispositions and no blocked signals, whatever the host set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp answers its error number rather than setting errno.
    if (rc != 0) return Error(errno_text(rc));

    ProcessOutput result;
    if (collect) {
        // The host's write ends must close before draining, or the pipes would never report end of
        // file.
        out_w.reset();
        err_w.reset();
        drain(out_r.fd, err_r.fd, result.out, result.err);
    }
    int status = 0;
    // Retries on EINTR; any other waitpid error becomes the result's error.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Error(errno_text(errno));
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace tesmors
