#!/usr/bin/env bash
# Runs end-to-end files again and again, several side by side with extra CPU load beside them,
# and reports how often each passed and the first failure of each. Every run is started as ctest
# starts it (tests/CMakeLists.txt), in an environment of its own.
#
# Usage: scripts/soak.sh [options] [FILE...]
#   FILE            an end-to-end file (path, or a name such as windows or e2e_windows);
#                   default: every tests/e2e/*.stack.test.mjs
#   -a, --all       every end-to-end file, as ctest runs them (tests/e2e/*.test.mjs)
#   -n, --runs N    runs per file (default 20)
#   -j, --jobs N    runs side by side (default 4)
#   -l, --load N    busy processes beside them, each spinning one core (default 2)
#   -b, --build DIR the build folder (default build/)
#   -t, --timeout S seconds before a run counts as failed and is ended (default 600, as ctest)
#   -k, --keep DIR  keep every run's output in DIR, and the app's output of each failed run
#                   (default: a temporary folder, removed)
# Exit status 0 when every run passed. Everything started here is ended when it returns or is
# interrupted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

runs=20 jobs=4 load=2 build="$root/build" limit=600 keep="" all=0
files=()
usage() { sed -n '6,18p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    -n|--runs) runs=$2; shift 2 ;;
    -j|--jobs) jobs=$2; shift 2 ;;
    -l|--load) load=$2; shift 2 ;;
    -b|--build) build=$2; shift 2 ;;
    -t|--timeout) limit=$2; shift 2 ;;
    -k|--keep) keep=$2; shift 2 ;;
    -a|--all) all=1; shift ;;
    -h|--help) usage ;;
    -*) echo "soak: unknown option $1" >&2; usage ;;
    *) files+=("$1"); shift ;;
  esac
done
for v in "$runs" "$jobs" "$load" "$limit"; do
  [[ "$v" =~ ^[0-9]+$ ]] || { echo "soak: not a number: $v" >&2; exit 2; }
done
[ "$runs" -ge 1 ] && [ "$jobs" -ge 1 ] || { echo "soak: runs and jobs must be at least 1" >&2; exit 2; }

build=$(cd "$build" && pwd)
exe="$build/tesmors"
[ -x "$exe" ] || { echo "soak: no $exe: build first" >&2; exit 2; }

# Names to files.
if [ "$all" = 1 ]; then
  files=("$root"/tests/e2e/*.test.mjs)
elif [ ${#files[@]} -eq 0 ]; then
  files=("$root"/tests/e2e/*.stack.test.mjs)
else
  for i in "${!files[@]}"; do
    f=${files[$i]}
    if [ ! -f "$f" ]; then
      n=${f#e2e_}
      n=${n%.mjs}
      n=${n%.test}
      n=${n%.stack}
      for c in "$root/tests/e2e/$n.stack.test.mjs" "$root/tests/e2e/$n.test.mjs"; do
        [ -f "$c" ] && { f=$c; break; }
      done
    fi
    [ -f "$f" ] || { echo "soak: no such end-to-end file: ${files[$i]}" >&2; exit 2; }
    files[$i]=$(cd "$(dirname "$f")" && pwd)/$(basename "$f")
  done
fi
name_of() { local b; b=$(basename "$1"); b=${b%.mjs}; b=${b%.test}; echo "${b%.stack}"; }

if [ -n "$keep" ]; then
  mkdir -p "$keep"
  logs=$(cd "$keep" && pwd)
else
  logs=$(mktemp -d /tmp/tesmors-soak.XXXXXX)
fi

# Every process this soak starts carries its id in its environment (this script does not), so
# what left its run's process group can still be found at the end.
soak_id="$$-$(date +%s%N)"

declare -A groups=()  # process groups still running (the runs and the load), by leader pid
ours() {              # pids of processes whose environment carries this soak's id
  grep -lxzF "TESMORS_SOAK_ID=$soak_id" /proc/[0-9]*/environ 2>/dev/null | sed 's|^/proc/||; s|/environ$||' || true
}
cleaned=0
cleanup() {
  [ "$cleaned" = 1 ] && return
  cleaned=1
  trap '' INT TERM HUP
  # Whatever fails from here on, the rest of the clean-up still runs.
  set +e +o pipefail
  local g left tmps
  # The runs' private folders, in case a run has to be killed before it removes its own.
  left=$(ours)
  tmps=$(for g in $left; do
    grep -aoz 'TESMORS_TEST_TMP=/tmp/tesmors-test\.[A-Za-z0-9]*' "/proc/$g/environ" 2>/dev/null | tr '\0' '\n'
  done | sed 's/^TESMORS_TEST_TMP=//' | sort -u)
  for g in "${!groups[@]}"; do kill -TERM -- "-$g" 2>/dev/null || true; done
  # The environments stop their servers on TERM (slowly on a busy machine); then end the rest.
  for _ in $(seq 1 60); do
    left=$(ours)
    [ -z "$left" ] && break
    sleep 0.5
  done
  left=$(ours)
  if [ -n "$left" ]; then
    for g in $left; do kill -KILL "$g" 2>/dev/null || true; done
  fi
  for g in "${!groups[@]}"; do wait "$g" 2>/dev/null || true; done
  for g in $tmps; do [ -d "$g" ] && rm -rf "$g"; done
  [ -n "$keep" ] || rm -rf "$logs"
}
trap cleanup EXIT
trap 'echo "soak: interrupted" >&2; exit 130' INT TERM HUP

# The load: busy loops at normal priority, as other programs on a busy machine.
for _ in $(seq 1 "$load"); do
  setsid env TESMORS_SOAK_ID="$soak_id" sh -c 'while :; do :; done' &
  groups[$!]=1
done

# The order of runs: round after round over the files, so different files run side by side.
queue=()
for r in $(seq 1 "$runs"); do
  for f in "${files[@]}"; do queue+=("$f|$r"); done
done
total=${#queue[@]}

declare -A pass=() fail=() first=() job_of=() started=()
for f in "${files[@]}"; do pass[$f]=0; fail[$f]=0; done

launch() {
  local f=${1%|*} r=${1##*|} name log
  name=$(name_of "$f")
  log="$logs/$name.$r.log"
  mkdir -p "$logs/$name.$r.app"
  # A session of its own, so the run and all it starts end together.
  setsid env TESMORS_SOAK_ID="$soak_id" TESMORS_E2E_OUTPUT_DIR="$logs/$name.$r.app" TESMORS_EXE="$exe" TESMORS_SOURCE_DIR="$root" TESMORS_STACK_KEYS="$build/stack-keys" \
    timeout -k 20 "$limit" "$root/scripts/with-test-env.sh" --fresh node --test --test-reporter=spec "$f" \
    >"$log" 2>&1 </dev/null &
  local pid=$!
  groups[$pid]=1
  job_of[$pid]="$f|$r"
  started[$pid]=$(date +%s)
}

# The part of a failed run worth reading: node's list of failing tests, else the log's end.
gist() {
  local log=$1
  if grep -q '^✖ failing tests:' "$log"; then
    sed -n '/^✖ failing tests:/,$p' "$log" | head -n 80
  else
    tail -n 60 "$log"
  fi
}

echo "soak: $runs run(s) of ${#files[@]} file(s), $jobs side by side, load $load, logs in $logs"
done_n=0 next=0 status=0
while [ "$done_n" -lt "$total" ]; do
  while [ "$next" -lt "$total" ] && [ "${#job_of[@]}" -lt "$jobs" ]; do
    launch "${queue[$next]}"
    next=$((next + 1))
  done
  finished=""
  rc=0
  wait -n -p finished "${!job_of[@]}" || rc=$?
  [ -n "$finished" ] || continue
  item=${job_of[$finished]}
  unset "job_of[$finished]"
  unset "groups[$finished]"
  f=${item%|*} r=${item##*|}
  name=$(name_of "$f")
  secs=$(( $(date +%s) - started[$finished] ))
  done_n=$((done_n + 1))
  if [ "$rc" -eq 0 ]; then
    pass[$f]=$((pass[$f] + 1))
    verdict=pass
    rm -rf "$logs/$name.$r.app"  # the app's output is kept for failed runs only
  else
    fail[$f]=$((fail[$f] + 1))
    [ -n "${first[$f]:-}" ] || first[$f]="$logs/$name.$r.log"
    verdict="FAIL (status $rc)"
    [ "$rc" -ne 124 ] || verdict="FAIL (timed out after $limit s)"
    status=1
  fi
  printf '[%d/%d] %s run %d: %s in %d s\n' "$done_n" "$total" "$name" "$r" "$verdict" "$secs"
done

echo
echo "soak: passes per file ($jobs side by side, load $load)"
for f in "${files[@]}"; do
  printf '  %-22s %d/%d\n' "$(name_of "$f")" "${pass[$f]}" "$runs"
done
for f in "${files[@]}"; do
  [ -n "${first[$f]:-}" ] || continue
  echo
  echo "==== $(name_of "$f"): first failure ($(basename "${first[$f]}")) ===="
  gist "${first[$f]}"
  if [ -n "$keep" ]; then
    for a in "${first[$f]%.log}.app"/*.log; do
      [ -e "$a" ] && echo "the app's output: $a"
    done
  fi
done
exit "$status"
