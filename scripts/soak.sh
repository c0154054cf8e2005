#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Soak: runs the real station (dccstation --port sim --capture) in a window under Xvfb
# for MINUTES while scripts/soak.py plays the program that writes the command files
# and clicks "Notaus-Reset" after each stop; then checks the capture against what it
# wrote and prints the figures (mailboxes written, examined, refused, lost; unexplained
# packets; bit errors while the signal runs; idle line time between streams; memory).
# Exit status 1 when the check finds something.
# usage: scripts/soak.sh MINUTES [SEED]
#   DCC_BUILD_DIR: build directory (default build; configured for Release when it has
#   no configuration yet). DCC_SOAK_DIR: where the run's files go (default: a new
#   temporary directory); the capture is removed after a clean check, the log is kept.
#   DCC_SOAK_NICE: a niceness for this session, the station and its X server, e.g. -10
#   (root only), to shield them from other work on a shared machine; default: as started.
#   DCC_SOAK_RT: a SCHED_FIFO priority (1-99, root only) for the station and its X
#   server instead, so that only the station's own delays show; default: none.
#   DCC_SOAK_STATION: a dccstation program to soak instead of the build's (how
#   scripts/soak_faults.py soaks its builds with planted faults).
#   DCC_SOAK_ARGS: more station options, e.g. "--quick-cycle --tx-reserve 20"; the
#   check reads them from the log and models the cycle they choose.
#   DCC_SOAK_KEEP: 1 keeps the capture after a clean check as well.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: scripts/soak.sh MINUTES [SEED]" >&2; exit 2; }
minutes=$1
seed=${2:-$RANDOM}
build=${DCC_BUILD_DIR:-build}
scripts/setup.sh
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
station=${DCC_SOAK_STATION:-}
if [ -n "$station" ]; then
  cmake --build "$build" -j "$(nproc)" --target dccline >/dev/null
else
  cmake --build "$build" -j "$(nproc)" --target dccstation dccline >/dev/null
  station=$build/bin/dccstation
fi

out=${DCC_SOAK_DIR:-$(mktemp -d -t dccsoak-XXXXXX)}
mkdir -p "$out/work"
xvfb=
runtime=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  [ -n "$runtime" ] && rm -rf "$runtime"
}
trap cleanup EXIT
source scripts/private_runtime_dir.sh
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  runtime=$(mktemp -d -t dccsoak-runtime-XXXXXX)
  use_private_runtime_dir "$runtime"
fi

# A display of its own: Xvfb picks a free number and writes it to descriptor 5.
nice=${DCC_SOAK_NICE:-0}
# With the kernel's autogroups, CPU time is shared between sessions first: a niceness
# counts only inside this session unless the session's own is set as well.
if [ "$nice" != 0 ] && [ -w /proc/self/autogroup ]; then echo "$nice" >/proc/self/autogroup; fi
rt=${DCC_SOAK_RT:-0}
xvfb_priority=(nice -n "$nice")
[ "$rt" != 0 ] && xvfb_priority=(chrt -f "$rt")
"${xvfb_priority[@]}" Xvfb -displayfd 5 -screen 0 1600x1200x24 -nolisten tcp 5>"$out/display" 2>"$out/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$out/display" ] && break; sleep 0.1; done
[ -s "$out/display" ] || { echo "soak: Xvfb did not start (see $out/xvfb.log)" >&2; exit 1; }
export DISPLAY=":$(cat "$out/display")"

station_args=${DCC_SOAK_ARGS:-}
echo "soak: $minutes minutes, seed $seed, niceness $nice, real-time priority $rt, files in $out, display $DISPLAY"
echo "soak: station options: --port sim --capture FILE $station_args"
echo "soak: machine: $(nproc) cores, load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
python3 scripts/soak.py run --station "$(realpath "$station")" --workdir "$out/work" \
  --capture "$out/capture.txt" --log "$out/log.jsonl" --minutes "$minutes" --seed "$seed" --nice "$nice" --realtime "$rt" \
  --station-args="$station_args"
echo "soak: load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
python3 scripts/soak.py check --log "$out/log.jsonl" --capture "$out/capture.txt" \
  --dccline "$build/bin/dccline" | tee "$out/result.txt" || status=$?
[ "$status" -eq 0 ] && [ "${DCC_SOAK_KEEP:-0}" != 1 ] && rm -f "$out/capture.txt"
exit "$status"
