/*
 * Entry point: raises the open-file limit, then runs the app with the context builder and returns
 * its exit code.
 */
#include "common/open_file_limit.hpp"
#include "context/app_context.hpp"
#include "shell/startup.hpp"

int main() {
    tesmors::raise_open_file_limit();
    return tesmors::run_app(tesmors::build_app_context);
}
