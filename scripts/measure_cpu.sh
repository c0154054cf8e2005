#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# CPU with two locomotives: dccstation offscreen on the simulated line, in the standard
# cycle and the quick cycle, each
#   idle:      no servers;
#   servers:   serving --http and --dccex on loopback, nobody connected;
#   clients:   the same with two throttle pages open (two WebSocket clients that read
#              every push and answer pings, sending nothing) and one DCC-EX client
#              connected (reading what the server sends).
# Prints, per row, the share of one core the station took over SECONDS (utime + stime
# from /proc) and its peak memory (VmHWM). Figures, not pass/fail.
# usage: scripts/measure_cpu.sh [SECONDS] [STATION OPTIONS]   (default 60; the options
# go to every run, e.g. --tx-reserve 20; DCC_BUILD_DIR: build directory, configured for
# Release when it has no configuration yet)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${DCC_BUILD_DIR:-build}
seconds=${1:-60}
shift || true
scripts/setup.sh
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 8 --target dccstation >/dev/null
station=$(realpath "$build/bin/dccstation")
scratch=$(mktemp -d -t dccstation-cpu-XXXXXX)
pid=
load=
cleanup() {
  [ -n "$load" ] && kill "$load" 2>/dev/null || true
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
source scripts/private_runtime_dir.sh
use_private_runtime_dir "$scratch"

echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); $seconds s a row"
printf '%-9s %-8s %-14s %s\n' cycle variant "CPU (1 core)" "peak memory"
for cycle in standard quick; do
  for variant in idle servers clients; do
    workdir=$scratch/$cycle-$variant
    scripts/seed_workdir.sh "$workdir"
    args=(--port sim "$@")
    [ "$cycle" = quick ] && args+=(--quick-cycle)
    [ "$variant" != idle ] && args+=(--http 127.0.0.1:0 --http-token-file "$scratch/token" --dccex 127.0.0.1:0)
    (cd "$workdir" && exec env QT_QPA_PLATFORM=offscreen "$station" "${args[@]}" 2>"$workdir.err") &
    pid=$!
    sleep 3  # start-up and the first mailbox behind us
    if [ "$variant" = clients ]; then
      web=$(sed -n 's/^dccstation: web throttle at \(http[^ ]*\) .*/\1/p' "$workdir.err")
      dccex=$(sed -n 's/^dccstation: DCC-EX protocol on \(.*\)$/\1/p' "$workdir.err")
      python3 scripts/net_load.py --http "$web" --token-file "$scratch/token" --dccex "$dccex" \
        --fetchers 0 --pages 2 --page-rate 0 --http-idle 0 --http-slow 0 \
        --dccex-fast 0 --dccex-idle 1 --dccex-slow 0 --summary "$workdir.load.json" >/dev/null &
      load=$!
      sleep 2  # the pages logged in and their sockets open
    fi
    ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }  # utime + stime
    t0=$(date +%s.%N)
    c0=$(ticks)
    sleep "$seconds"
    c1=$(ticks)
    t1=$(date +%s.%N)
    peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
    if [ -n "$load" ]; then
      kill -TERM "$load"
      wait "$load" || true
      load=
      grep -q '"ws opened": 2' "$workdir.load.json" || echo "   (the pages did not both connect: $(cat "$workdir.load.json"))"
    fi
    kill -TERM "$pid"
    wait "$pid" || true
    pid=
    awk -v c="$((c1 - c0))" -v hz="$(getconf CLK_TCK)" -v t0="$t0" -v t1="$t1" -v peak="$peak" \
        -v cycle="$cycle" -v variant="$variant" 'BEGIN {
      printf "%-9s %-8s %6.2f %%        %.1f MiB\n", cycle, variant, 100 * c / hz / (t1 - t0), peak / 1024
    }'
  done
done
