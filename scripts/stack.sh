#!/usr/bin/env bash
# Starts or stops the local service stack (scripts/stack) in the background.
#   stack.sh start   starts it and waits until it answers (front on 127.0.0.1:8888)
#   stack.sh stop    stops it and everything it started
#   stack.sh status  says whether it runs
# State lives in $TESMORS_STACK_STATE (default build/stack-run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
state=${TESMORS_STACK_STATE:-$root/build/stack-run}
pidfile=$state/stack.pid
running() { [ -s "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }

case "${1:-}" in
  start)
    if running; then echo "The local stack already runs (pid $(cat "$pidfile"))"; exit 0; fi
    mkdir -p "$state"
    : > "$state/stack.log"
    TESMORS_STACK_KEYS=${TESMORS_STACK_KEYS:-$root/build/stack-keys} \
      setsid node "$root/scripts/stack/main.mjs" > "$state/stack.log" 2>&1 < /dev/null &
    echo $! > "$pidfile"
    for _ in $(seq 1 1800); do
      if grep -q '"ready":true' "$state/stack.log" 2>/dev/null; then
        echo "The local stack runs: http://127.0.0.1:8888 (log: $state/stack.log)"
        exit 0
      fi
      if ! running; then
        echo "The local stack did not start:" >&2
        cat "$state/stack.log" >&2
        rm -f "$pidfile"
        exit 1
      fi
      sleep 0.1
    done
    echo "The local stack did not answer in time; see $state/stack.log" >&2
    exit 1
    ;;
  stop)
    if ! running; then echo "The local stack does not run"; rm -f "$pidfile"; exit 0; fi
    pid=$(cat "$pidfile")
    kill -TERM "$pid"
    for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid"; fi
    rm -f "$pidfile"
    echo "The local stack stopped"
    ;;
  status)
    if running; then echo "The local stack runs (pid $(cat "$pidfile"))"; else echo "The local stack does not run"; exit 1; fi
    ;;
  *)
    echo "usage: $0 start|stop|status" >&2
    exit 2
    ;;
esac
