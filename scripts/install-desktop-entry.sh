#!/usr/bin/env bash
# Installs the desktop entry for the current user and makes the app the handler of tesmors://
# URLs, so the system (xdg-open, browsers) hands such URLs to it.
# Usage: install-desktop-entry.sh [path of the tesmors executable]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=${1:-$root/build/tesmors}
exe=$(realpath "$exe")
[ -x "$exe" ] || { echo "not an executable: $exe" >&2; exit 1; }
id=$(sed -n 's/^set(TESMORS_APP_ID "\([^"]*\)").*/\1/p' "$root/cmake/settings.cmake")
[ -n "$id" ] || { echo "no app id in cmake/settings.cmake" >&2; exit 1; }
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"

# The path goes in plainly when it needs no quoting (simple launchers such as xdg-open's
# generic mode do not understand quotes); otherwise in double quotes with \ " ` $ escaped, and
# the backslashes doubled once more for the string-value layer.
if printf '%s' "$exe" | grep -q '^[A-Za-z0-9/._+,:@=-]*$'; then
  exec_value=$exe
else
  exec_value="\"$(printf '%s' "$exe" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')\""
fi
sed "s|@EXEC@|$(printf '%s' "$exec_value" | sed 's/[|&\\]/\\&/g')|" "$root/data/$id.desktop.in" > "$apps/$id.desktop.tmp"
mv "$apps/$id.desktop.tmp" "$apps/$id.desktop"

if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$apps/$id.desktop"; fi
if command -v update-desktop-database >/dev/null; then update-desktop-database "$apps"; fi
xdg-mime default "$id.desktop" x-scheme-handler/tesmors
echo "Installed $apps/$id.desktop for $exe"
