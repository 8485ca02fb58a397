#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test. In CI (CI=true) warnings are
# errors. TESMORS_SANITIZE_RUN=1 runs the unit tests once more in a build with ASan and UBSan.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
if [ "${CI:-}" = true ]; then export TESMORS_PRESET=${TESMORS_PRESET:-ci}; fi
"$root/scripts/build.sh"
jobs=$(nproc)
status=0
if [ -f "$root/ui/package.json" ]; then
  (cd "$root/ui" && npm test) || status=1
fi
# In CI a failed test runs once more: the end-to-end tests drive a real web engine and sound
# server, and a stall of either on a busy machine should not hide what the rest shows. A test
# that fails twice fails the run; the first failure stays in the log.
retry=""
if [ "${CI:-}" = true ]; then retry="--repeat until-pass:2"; fi
"$root/scripts/with-test-env.sh" ctest --test-dir "$root/build" --output-on-failure -j "$jobs" $retry ${CTEST_ARGS:-} || status=1
sanitize=${TESMORS_SANITIZE_RUN:-}
[ -n "$sanitize" ] || sanitize=0
if [ "$sanitize" = 1 ]; then
  # Leak reports are off: GLib and GTK keep their type data for the life of the process. The
  # build runs the test binaries too (test discovery), so it needs the same options.
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  (cd "$root" && cmake --preset sanitize && cmake --build --preset sanitize -j "$jobs") || status=1
  (cd "$root" && "$root/scripts/with-test-env.sh" ctest --preset sanitize -j "$jobs") || status=1
fi
exit $status
