#!/usr/bin/env bash
# Sets up a fresh machine, builds the app, starts the local service stack and the app against
# it; the stack is stopped again when the app ends (unless it already ran before).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
"$root/scripts/install-desktop-entry.sh" "$root/build/tesmors" || echo "Could not register the tesmors:// handler; sign-in callbacks will not reach the app" >&2
started_stack=false
if ! "$root/scripts/stack.sh" status >/dev/null 2>&1; then
  "$root/scripts/stack.sh" start
  started_stack=true
fi
status=0
"$root/build/tesmors" "$@" || status=$?
if $started_stack; then "$root/scripts/stack.sh" stop; fi
exit $status
