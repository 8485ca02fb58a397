#include "shell/startup.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

// A failing context builder ends the process with status 101 and one line on stderr, before
// any window or the setup hook.
TEST(StartupDeathTest, FailingContextBuilderExitsWith101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int status = tesmors::run_app([]() -> tesmors::AppContext { throw std::runtime_error("boom"); });
            std::exit(status);
        },
        ::testing::ExitedWithCode(101), "^the generated application context failed during its creation\n$");
}
