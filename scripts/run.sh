#!/usr/bin/env bash
# Sets up a fresh machine, builds the app and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
"$root/scripts/install-desktop-entry.sh" "$root/build/tesmors" || echo "Could not register the tesmors:// handler; sign-in callbacks will not reach the app" >&2
exec "$root/build/tesmors" "$@"
