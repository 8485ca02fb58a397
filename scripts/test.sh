#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test. In CI (CI=true) warnings are
# errors, and the unit tests run once more in a build with ASan and UBSan (preset sanitize);
# TESMORS_SANITIZE_RUN=1 or 0 asks for that pass or leaves it out anywhere.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=$(nproc)
if [ "${CI:-}" = true ]; then
  export TESMORS_PRESET=${TESMORS_PRESET:-ci}
  # CI has the machine to itself.
  export TESMORS_BUILD_JOBS=${TESMORS_BUILD_JOBS:-$jobs}
fi
"$root/scripts/build.sh"
status=0
if [ -f "$root/ui/package.json" ]; then
  (cd "$root/ui" && npm test) || status=1
fi
# A failed test fails the run: a user gets no second try either.
"$root/scripts/with-test-env.sh" ctest --test-dir "$root/build" --output-on-failure -j "$jobs" ${CTEST_ARGS:-} || status=1
sanitize=${TESMORS_SANITIZE_RUN:-}
if [ -z "$sanitize" ]; then
  if [ "${CI:-}" = true ]; then sanitize=1; else sanitize=0; fi
fi
if [ "$sanitize" = 1 ]; then
  # The unit-test binaries only (the build preset's target). Leak reports are off: GLib and
  # GTK keep their type data for the life of the process. The build runs the test binaries too
  # (test discovery), so it needs the same options; any report ends the binary with an error.
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  (cd "$root" && cmake --preset sanitize && cmake --build --preset sanitize -j "$jobs") || status=1
  (cd "$root" && "$root/scripts/with-test-env.sh" ctest --preset sanitize -j "$jobs") || status=1
fi
exit $status
