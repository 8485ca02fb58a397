#include "context/app_context.hpp"
#include "shell/startup.hpp"

int main() { return tesmors::run_app(tesmors::build_app_context); }
