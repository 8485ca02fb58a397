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
printf '%-8s %14s %14s %12s\n' case "Ir($n)" "Ir($((2*n)))" "Ir/sample"
for c in mic-f32 mic-i16 sys-f32 sys-i16 sck; do
  a=$(ir "$c" $n); b=$(ir "$c" $((2*n)))
  awk -v c="$c" -v a="$a" -v b="$b" -v n="$n" 'BEGIN { printf "%-8s %14d %14d %12.2f\n", c, a, b, (b - a) / (n * 960) }'
done
