#!/usr/bin/env bash
# Runs a command with what the tests need: a private home, an X server (Xvfb), a PulseAudio
# server with no hardware, and a session bus. Everything started here is stopped again.
set -euo pipefail
# Everything runs in a private network namespace with only loopback, so parallel runs (and
# other programs on this machine) never collide on the fixed local ports the tests use, nor
# on the abstract X and bus sockets.
if [ -z "${TESMORS_TEST_NETNS:-}" ]; then
  export TESMORS_TEST_NETNS=1
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --net -- "$0" "$@"
  else
    exec unshare --user --map-current-user --net -- "$0" "$@"
  fi
fi
ip link set lo up
tmp=$(mktemp -d /tmp/tesmors-test.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/home/.local/share" \
       XDG_CONFIG_HOME="$tmp/home/.config" XDG_CACHE_HOME="$tmp/home/.cache"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"

# X server on a free display number.
for n in $(seq 90 140); do [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { disp=$n; break; }; done
Xvfb ":$disp" -screen 0 1600x1000x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$disp"
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$disp" ] && break; sleep 0.05; done
# A compositor, so transparent windows are composited as on a desktop.
if command -v xcompmgr >/dev/null; then xcompmgr >/dev/null 2>&1 & pids+=($!); fi

# PulseAudio: "speakers" (stereo null sink) is the default sink; "mic" is a source fed
# through its own null sink so tests can play a known tone into it.
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit=no \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/pulse-native" \
  -L "module-null-sink sink_name=speakers rate=48000 channels=2 sink_properties=device.description=Speakers" \
  -L "module-null-sink sink_name=micfeed rate=48000 channels=1 sink_properties=device.description=Microphone-feed" \
  -L "module-remap-source source_name=mic master=micfeed.monitor channels=1 source_properties=device.description=Microphone" \
  -L "module-always-sink" >"$tmp/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse-native"
for _ in $(seq 1 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl set-default-sink speakers >/dev/null 2>&1 || true
pactl set-default-source mic >/dev/null 2>&1 || true
# An idle null sink renders in blocks of up to 2 s, so a new record stream would wait that
# long for its first data. One low-latency reader on each null sink keeps them rendering in
# small blocks, as hardware sinks do.
for m in speakers.monitor micfeed.monitor; do
  parec -d "$m" --latency-msec=10 --raw >/dev/null 2>&1 &
  pids+=($!)
done
# The switch to small blocks happens when the current (long) block ends: wait for data.
first_data=()
for m in speakers.monitor micfeed.monitor; do
  timeout 5 sh -c "parec -d $m --latency-msec=10 --raw 2>/dev/null | head -c 4096 >/dev/null" &
  first_data+=($!)
done
for p in "${first_data[@]}"; do wait "$p" 2>/dev/null || true; done

# No accessibility bus or desktop portals in tests: they outlive the app and slow start-up.
export NO_AT_BRIDGE=1 GTK_A11Y=none GTK_USE_PORTAL=0 WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
export TESMORS_TEST_TMP="$tmp"
dbus-run-session -- "$@"
