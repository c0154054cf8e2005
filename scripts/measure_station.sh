#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Measures the running station on the simulated line (figures, not pass/fail):
#  1. station_measure: mailbox write to the new command of every locomotive it names on
#     the line, for 1, 12 and 99 locomotives against one stream's duration (p50, p99,
#     max of 50 mailboxes), and the idle line time between streams over a run with two
#     locomotives;
#  2. dccstation itself, offscreen with two locomotives: its CPU share and peak memory.
# usage: scripts/measure_station.sh [SECONDS] [STATION OPTIONS]    (default 60; DCC_BUILD_DIR:
# build directory, configured for Release when it has no configuration yet). The station
# options (--quick-cycle, --tx-reserve MS) go to both; with --quick-cycle station_measure
# also measures single-locomotive mailboxes, "Notaus" and a writer at every poll.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${DCC_BUILD_DIR:-build}
seconds=${1:-60}
shift || true
scripts/setup.sh
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target dccstation station_measure >/dev/null

echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bin/station_measure" --runs 50 --seconds "$seconds" "$@"

station=$(realpath "$build/bin/dccstation")
scratch=$(mktemp -d -t dccstation-XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
source scripts/private_runtime_dir.sh
use_private_runtime_dir "$scratch"
workdir=$scratch/work
scripts/seed_workdir.sh "$workdir"
(cd "$workdir" && exec env QT_QPA_PLATFORM=offscreen "$station" --port sim "$@" 2>/dev/null) &
pid=$!
sleep 3  # start-up and the first mailbox behind us

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }  # utime + stime
ticks_per_second=$(getconf CLK_TCK)
t0=$(date +%s.%N)
c0=$(cpu_ticks)
sleep "$seconds"
c1=$(cpu_ticks)
t1=$(date +%s.%N)
peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")
kill -TERM "$pid"
wait "$pid" || true
pid=
awk -v c="$((c1 - c0))" -v hz="$ticks_per_second" -v t0="$t0" -v t1="$t1" -v peak="$peak" -v rss="$rss" 'BEGIN {
  wall = t1 - t0
  printf "dccstation with two locomotives, %.0f s: CPU %.2f %% of one core (%.2f s), peak memory (VmHWM) %.1f MiB, RSS at the end %.1f MiB\n",
         wall, 100 * c / hz / wall, c / hz, peak / 1024, rss / 1024
}'
