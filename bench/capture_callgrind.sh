#!/usr/bin/env bash
# Instructions per delivered sample of the recorders' data callbacks, measured with callgrind.
# Two runs per case (N and 2N buffers); the difference removes the fixed costs, so the figure
# is the steady-state cost of one more buffer divided by its samples (480 frames x 2 channels).
#   bench/capture_callgrind.sh [build-dir]
set -euo pipefail
build=${1:-build}
bin="$build/bench/capture_callbacks_bench"
[ -x "$bin" ] || { echo "build $bin first (-DTESMORS_BUILD_BENCH=ON)"; exit 1; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
ir() {
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$tmp/out" "$bin" "$1" "$2" "$tmp/x.wav" \
    2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
n=2000
per_sample() {  # case -> Ir per delivered sample
  local a b
  a=$(ir "$1" $n); b=$(ir "$1" $((2*n)))
  awk -v a="$a" -v b="$b" -v n="$n" 'BEGIN { printf "%.2f", (b - a) / (n * 960) }'
}
# The floors: appending the delivered 16-bit buffer as it is, and a bare one-pass stereo mix.
copy=$(per_sample copy)
mix=$(per_sample mix)
printf '%-8s %10s %12s %8s\n' case Ir/sample floor target
for c in mic-f32 mic-i16 sys-f32 sys-i16 sck; do
  case $c in mic-*) floor=$copy; name=copy ;; *) floor=$mix; name=mix ;; esac
  printf '%-8s %10s %8s %-4s %6s\n' "$c" "$(per_sample "$c")" "$floor" "$name" 10
done
