#!/usr/bin/env bash
# Sets up a fresh machine, builds the app and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec "$root/build/tesmors" "$@"
