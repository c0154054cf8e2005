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
#   DCC_SOAK_LOAD: 1 soaks under load, for the whole run:
#     - CPU hogs, one busy process per core at normal priority (DCC_SOAK_HOGS=0: the
#       caller runs them, as scripts/soak_table.sh does for the soaks it runs at once);
#     - the station serving --http 127.0.0.1:0 (its token file in the run's directory)
#       and --dccex 127.0.0.1:0, kept busy by scripts/net_load.py: pages and assets
#       fetched with a login, two throttle pages on the WebSocket, idle and slow
#       (byte-at-a-time) connections, two DCC-EX clients at 180 commands a second
#       (queries, and now and then a speed or function of locomotives 90-99, which the
#       writer leaves to them and the check leaves aside); DCC_SOAK_NET_ARGS: more
#       net_load.py options;
#     - now and then a 16 MB mailbox or locomotive file, refused as too large;
#     - the error boxes left open a while and closed now and then;
#     - the window thread stalled, --stall-window 2000/7000, when the station has
#       that option (probed first; said when it has not).
#   The figures then also go to summary.json in the run's directory.
#   DCC_SOAK_BUILT: 1 takes the build as it is (the caller has built it).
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
  [ "${DCC_SOAK_BUILT:-0}" = 1 ] || cmake --build "$build" -j "$(nproc)" --target dccline >/dev/null
else
  [ "${DCC_SOAK_BUILT:-0}" = 1 ] || cmake --build "$build" -j "$(nproc)" --target dccstation dccline >/dev/null
  station=$build/bin/dccstation
fi
load=${DCC_SOAK_LOAD:-0}

out=${DCC_SOAK_DIR:-$(mktemp -d -t dccsoak-XXXXXX)}
mkdir -p "$out/work"
xvfb=
runtime=
source scripts/cpu_hogs.sh
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  [ -n "$runtime" ] && rm -rf "$runtime"
  stop_cpu_hogs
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
load_args=()
check_args=()
if [ "$load" = 1 ]; then
  station_args+=" --http 127.0.0.1:0 --http-token-file $out/web-token --dccex 127.0.0.1:0"
  if scripts/station_accepts.sh "$station" --stall-window 2000/7000 2>/dev/null; then
    station_args+=" --stall-window 2000/7000"
    echo "soak: under load; the window thread stalls 2 s of every 7 (--stall-window 2000/7000)"
  else
    echo "soak: under load; this station has no --stall-window: the window thread is not stalled"
  fi
  if [ "${DCC_SOAK_HOGS:-1}" != 0 ]; then
    start_cpu_hogs
    echo "soak: ${#cpu_hog_pids[@]} CPU hogs at normal priority"
  else
    echo "soak: CPU hogs run by the caller"
  fi
  load_args=(--load --net-load-args="${DCC_SOAK_NET_ARGS:-}")
  check_args=(--summary "$out/summary.json")
fi
echo "soak: $minutes minutes, seed $seed, niceness $nice, real-time priority $rt, files in $out, display $DISPLAY"
echo "soak: station options: --port sim --capture FILE $station_args"
echo "soak: machine: $(nproc) cores, load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
python3 scripts/soak.py run --station "$(realpath "$station")" --workdir "$out/work" \
  --capture "$out/capture.txt" --log "$out/log.jsonl" --minutes "$minutes" --seed "$seed" --nice "$nice" --realtime "$rt" \
  --station-args="$station_args" "${load_args[@]}"
echo "soak: load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
stop_cpu_hogs
status=0
python3 scripts/soak.py check --log "$out/log.jsonl" --capture "$out/capture.txt" \
  --dccline "$build/bin/dccline" "${check_args[@]}" | tee "$out/result.txt" || status=$?
[ "$status" -eq 0 ] && [ "${DCC_SOAK_KEEP:-0}" != 1 ] && rm -f "$out/capture.txt"
exit "$status"
