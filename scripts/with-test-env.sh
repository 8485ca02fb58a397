#!/usr/bin/env bash
# Runs a command with what the tests need: a private home, an X server (Xvfb), a PulseAudio
# server with no hardware, and a session bus. Everything started here is stopped again.
# Usage: with-test-env.sh [--fresh] COMMAND...
#   --fresh  a new environment even inside another one: each end-to-end test gets its own, so
#            they can run side by side.
set -euo pipefail
fresh=0
if [ "${1:-}" = --fresh ]; then
  fresh=1
  shift
fi
# Everything runs in a private network namespace with only loopback, so parallel runs (and
# other programs on this machine) never collide on the fixed local ports the tests use, nor
# on the abstract X and bus sockets.
if [ -z "${TESMORS_TEST_NETNS:-}" ] || [ "$fresh" = 1 ]; then
  export TESMORS_TEST_NETNS=1
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --net -- "$0" "$@"
  else
    exec unshare --user --map-current-user --net -- "$0" "$@"
  fi
fi
ip link set lo up
# Nothing of an enclosing environment: its session bus (a path socket, reachable from here)
# would be shared, and sound servers started side by side would contend for one name on it.
unset DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_PID DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE \
  DISPLAY PULSE_SERVER TESMORS_TEST_TMP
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

# X server on a free display number. The lock files in /tmp are shared by every namespace:
# environments starting side by side may pick the same number, and all but one X server then
# exit at once; the others try the next number. The server writes its number when it listens.
disp=""
n=$((100 + $$ % 800))
for _ in $(seq 1 60); do
  n=$((n + 1))
  [ -e "/tmp/.X$n-lock" ] && continue
  : >"$tmp/display"
  Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp -displayfd 3 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
  xpid=$!
  for _ in $(seq 1 500); do
    [ -s "$tmp/display" ] && break
    kill -0 "$xpid" 2>/dev/null || break
    sleep 0.02
  done
  if [ -s "$tmp/display" ] && kill -0 "$xpid" 2>/dev/null; then
    pids+=("$xpid")
    disp=$n
    break
  fi
  kill "$xpid" 2>/dev/null || true
  wait "$xpid" 2>/dev/null || true
done
if [ -z "$disp" ]; then
  echo "with-test-env: no X server started; last log:" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$disp"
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
pulse_pid=$!
pids+=($pulse_pid)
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
status=0
dbus-run-session -- "$@" || status=$?
# A failure from a server gone midway reads as the test's own: say so.
for server in "X server:$xpid:xvfb" "sound server:$pulse_pid:pulse"; do
  IFS=: read -r what pid log <<<"$server"
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "with-test-env: the $what ended during the run; its log:" >&2
    tail -n 20 "$tmp/$log.log" >&2
    [ "$status" -ne 0 ] || status=1
  fi
done
exit "$status"
