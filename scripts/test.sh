#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
jobs=$(nproc)
status=0
if [ -f "$root/ui/package.json" ]; then
  (cd "$root/ui" && npm test) || status=1
fi
"$root/scripts/with-test-env.sh" ctest --test-dir "$root/build" --output-on-failure -j "$jobs" ${CTEST_ARGS:-} || status=1
exit $status
