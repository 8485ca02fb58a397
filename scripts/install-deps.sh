#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent.
set -euo pipefail
PKGS=(
  build-essential cmake pkg-config git
  libwebkit2gtk-4.1-dev webkit2gtk-driver libgtk-3-dev libegl-dev
  xvfb xauth dbus dbus-x11 xcompmgr openbox wmctrl
  pulseaudio pulseaudio-utils libpulse-dev libx11-dev libxrandr-dev valgrind
  libzip-dev zipcmp zipmerge ziptool libbrotli-dev libzstd-dev liblzma-dev libbz2-dev libgumbo-dev libpng-dev
  libcurl4-openssl-dev libssl-dev openssl libsodium-dev minisign libidn2-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev libasio-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  ffmpeg sox espeak-ng xdg-utils desktop-file-utils iproute2 util-linux xclip nftables
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  # Emoji in the pages (the rating strip's thumbs) draw as empty boxes without a colour emoji font.
  fonts-noto-color-emoji
  nodejs npm openjdk-17-jre-headless
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm may come from outside Debian on some machines; only install them if absent.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
read -r -a missing <<< "${missing[*]:-}"
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The local service stack's Firestore emulator comes from the Google Cloud CLI's apt
# repository, not from Debian: install it when a configured source offers it, else say so.
emulator=google-cloud-cli-firestore-emulator
if ! dpkg-query -W -f='${Status}' "$emulator" 2>/dev/null | grep -q "install ok installed" && [ -z "${FIRESTORE_EMULATOR_JAR:-}" ]; then
  if apt-cache show "$emulator" >/dev/null 2>&1; then
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$emulator"
  else
    echo "Note: $emulator is not available from the configured apt sources; the local service stack" \
         "(scripts/stack.sh, scripts/run.sh, the *.stack end-to-end tests) needs it. Add Google's Cloud SDK" \
         "apt repository, or point FIRESTORE_EMULATOR_JAR at cloud-firestore-emulator.jar." >&2
  fi
fi
