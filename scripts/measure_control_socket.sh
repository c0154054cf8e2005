#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Measures the running station's control socket on the simulated line (figures, not
# pass/fail), each as dccthrottle's whole run (process start included), p50, p99 and max:
#  1. dccthrottle --status, RUNS times, 60 ms apart (the socket answers at most 20
#     requests a second);
#  2. dccthrottle --power off (until the status says the signal has stopped) and
#     --power on (until it runs again: the port reopened and the first stream written),
#     RUNS / 5 times each, half a second apart (resets are paced at 2 a second).
# usage: scripts/measure_control_socket.sh [RUNS] [STATION OPTIONS]   (default 200;
# DCC_BUILD_DIR: build directory, configured for Release when it has no configuration yet)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${DCC_BUILD_DIR:-build}
runs=${1:-200}
shift || true
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target dccstation dccthrottle >/dev/null

station=$(realpath "$build/bin/dccstation")
throttle=$(realpath "$build/bin/dccthrottle")
scratch=$(mktemp -d -t dccstation-XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
XDG_RUNTIME_DIR=$scratch/runtime  # always a private one: the socket and its lock go there
mkdir -m 700 "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR
workdir=$scratch/work
scripts/seed_workdir.sh "$workdir"
(cd "$workdir" && exec env QT_QPA_PLATFORM=offscreen "$station" --port sim "$@" 2>"$scratch/err.txt") &
pid=$!
for _ in $(seq 100); do "$throttle" --dir "$workdir" --status >/dev/null 2>&1 && break; sleep 0.1; done

# Milliseconds of one run of dccthrottle with the given arguments (its status must be 0).
timed() {
  local t0 t1
  t0=$(date +%s%N)
  "$throttle" --dir "$workdir" "$@" >/dev/null
  t1=$(date +%s%N)
  echo "scale=3; ($t1 - $t0) / 1000000" | bc
}
summary() {  # name, then the figures on standard input
  sort -n | awk -v name="$1" '{ v[NR] = $1 } END {
    p50 = v[int((NR - 1) * 0.50) + 1]; p99 = v[int((NR - 1) * 0.99) + 1]
    printf "%-42s n=%d  p50 %.1f ms  p99 %.1f ms  max %.1f ms\n", name, NR, p50, p99, v[NR] }'
}

echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); station options: ${*:-none}"
for _ in $(seq "$runs"); do timed --status; sleep 0.06; done | summary "dccthrottle --status"
sleep 1  # the pace's second behind us
offs=$scratch/off.txt ons=$scratch/on.txt
for _ in $(seq $((runs / 5))); do
  timed --wait 30 --power off >>"$offs"
  timed --wait 30 --power on >>"$ons"
  sleep 0.5
done
summary "dccthrottle --power off (signal stopped)" <"$offs"
summary "dccthrottle --power on (signal running)" <"$ons"
kill -TERM "$pid"
wait "$pid" || true
pid=
