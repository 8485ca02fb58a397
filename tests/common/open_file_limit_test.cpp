// The start-up raise of the open-file limit, in a child process so this one keeps its own.
#include "common/open_file_limit.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(OpenFileLimit, SoftIsRaisedToHard) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max <= 64) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit low = before;
        low.rlim_cur = 64;
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(10);
        const rlim_t answered = tesmors::raise_open_file_limit();
        rlimit now{};
        if (::getrlimit(RLIMIT_NOFILE, &now) != 0) ::_exit(11);
        if (now.rlim_cur != before.rlim_max || now.rlim_max != before.rlim_max) ::_exit(12);
        if (answered != now.rlim_cur) ::_exit(13);
        // Already at the hard limit: nothing changes.
        if (tesmors::raise_open_file_limit() != before.rlim_max) ::_exit(14);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
