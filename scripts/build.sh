#!/usr/bin/env bash
# Builds the front-end (when present) and the host into build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$root/ui/package.json" ]; then
  # The version of project() in CMakeLists.txt, so the front-end reports the host's version.
  version=$(sed -n 's/^project(tesmors VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
  (cd "$root/ui" && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund; } &&
    NEXT_PUBLIC_APP_VERSION=${NEXT_PUBLIC_APP_VERSION:-$version} npm run build)
fi
# A preset of CMakePresets.json: dev (the default) and ci build into build/. Four compile jobs
# unless TESMORS_BUILD_JOBS says otherwise (CI gives it every core).
preset=${TESMORS_PRESET:-dev}
(cd "$root" && cmake --preset "$preset" ${TESMORS_CMAKE_ARGS:-} && cmake --build --preset "$preset" -j "${TESMORS_BUILD_JOBS:-4}")
