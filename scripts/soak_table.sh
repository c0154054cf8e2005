#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The soak table, to choose the transmit reserve under load: soaks both cycles (the
# standard one and --quick-cycle) at reserves of 50, 20, 10 and 5 ms, each under load
# (DCC_SOAK_LOAD=1, see scripts/soak.sh) and with --realtime where the station has it,
# several at once, each with its own Xvfb display and directory. The CPU hogs, one per
# core, are started once for the whole table and shared by the soaks. Prints one row per
# soak, as text and as a markdown table (also table.md in the table's directory).
# usage: scripts/soak_table.sh MINUTES [SEED]
#   DCC_BUILD_DIR: build directory (default build; configured for Release when it has
#   no configuration yet). DCC_TABLE_DIR: where the soaks' directories go (default: a
#   new temporary directory). DCC_TABLE_PARALLEL: soaks at once (default 4).
#   DCC_TABLE_RESERVES (default "50 20 10 5"), DCC_TABLE_CYCLES (default
#   "standard quick"): only some rows of the table.
# Exit status 1 when any soak fails (the table is the result either way).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: scripts/soak_table.sh MINUTES [SEED]" >&2; exit 2; }
minutes=$1
seed=${2:-$RANDOM}
build=${DCC_BUILD_DIR:-build}
parallel=${DCC_TABLE_PARALLEL:-4}
reserves=${DCC_TABLE_RESERVES:-50 20 10 5}
cycles=${DCC_TABLE_CYCLES:-standard quick}
scripts/setup.sh
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 8 --target dccstation dccline >/dev/null
station=$build/bin/dccstation
table=${DCC_TABLE_DIR:-$(mktemp -d -t dccsoaktable-XXXXXX)}
mkdir -p "$table"

source scripts/cpu_hogs.sh
soaks=()
cleanup() {
  local pid
  for pid in "${soaks[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  stop_cpu_hogs
}
trap cleanup EXIT

realtime=
if scripts/station_accepts.sh "$station" --realtime 2>/dev/null; then
  realtime=--realtime
  echo "table: the station has --realtime: its line thread and port event thread run at SCHED_FIFO"
else
  echo "table: this station has no --realtime: the soaks run at normal priority, beside the hogs"
fi
if scripts/station_accepts.sh "$station" --stall-window 2000/7000 2>/dev/null; then
  echo "table: the station has --stall-window: the window thread stalls 2 s of every 7"
else
  echo "table: this station has no --stall-window: the window thread is not stalled"
fi
start_cpu_hogs
echo "table: $minutes minutes a soak, seed $seed, $parallel at once, ${#cpu_hog_pids[@]} CPU hogs, files in $table"
echo "table: machine: $(nproc) cores, load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"

runs=()
for cycle in $cycles; do
  for reserve in $reserves; do runs+=("$cycle-$reserve"); done
done
for run in "${runs[@]}"; do
  while [ "${#soaks[@]}" -ge "$parallel" ]; do
    wait -n "${soaks[@]}" || true
    still=()
    for pid in "${soaks[@]}"; do kill -0 "$pid" 2>/dev/null && still+=("$pid"); done
    soaks=("${still[@]}")
  done
  cycle=${run%-*}
  reserve=${run##*-}
  args="--tx-reserve $reserve $realtime"
  [ "$cycle" = quick ] && args="--quick-cycle $args"
  rm -rf "${table:?}/$run"
  # Each soak a process group of its own (job control), so that an interrupted table
  # ends it whole; in this session all the same: with the kernel's autogroups CPU time is
  # shared between sessions first, and a soak in a session of its own would hardly meet
  # the hogs.
  set -m
  (export DCC_SOAK_DIR=$table/$run DCC_SOAK_LOAD=1 DCC_SOAK_HOGS=0 DCC_SOAK_BUILT=1 DCC_BUILD_DIR=$build \
     DCC_SOAK_ARGS=$args
   exec bash -c 'status=0; scripts/soak.sh "$1" "$2" >"$3.out" 2>&1 || status=$?; echo "$status" >"$3.status"' \
     _ "$minutes" "$seed" "$table/$run") &
  set +m
  soaks+=("$!")
  echo "table: started $run ($args)"
done
for pid in "${soaks[@]}"; do wait "$pid" || true; done
soaks=()
echo "table: load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
stop_cpu_hogs

python3 - "$table" "${runs[@]}" <<'EOF'
import json, os, sys

table, runs = sys.argv[1], sys.argv[2:]
head = ["cycle", "reserve", "mailboxes", "lost", "unexplained", "idle seams / seams", "bit errors",
        "latency p50 / p99", "memory growth", "result"]
rows, failed = [], False
for run in runs:
    cycle, reserve = run.rsplit("-", 1)
    status = open(os.path.join(table, run + ".status")).read().strip()
    try:
        s = json.load(open(os.path.join(table, run, "summary.json")))
    except (OSError, ValueError):
        rows.append([cycle, reserve + " ms"] + ["-"] * 7 + ["no result (exit %s, see %s.out)" % (status, run)])
        failed = True
        continue
    lat = s["latency_ms"]
    growth = ("%+d kB" % s["memory_growth_kb"] if s["memory_growth_kb"] is not None else
              "heap %+d kB (short run)" % s["anon_growth_kb"] if s["anon_growth_kb"] is not None else "-")
    passed = status == "0"
    failed |= not passed
    rows.append([cycle, "%d ms" % s["reserve_ms"], str(s["mailboxes"]), str(s["lost"]), str(s["unexplained"]),
                 "%d / %d" % (s["idle_seams"], s["seams"]) +
                 (" (longest %.1f ms)" % (s["idle_max_us"] / 1000) if s["idle_seams"] else ""), str(s["bit_errors"]),
                 "%.0f / %.0f ms" % tuple(lat) if lat else "-", growth,
                 "pass" if passed else "FAIL: " + (", ".join("%s %d" % kv for kv in s.get("findings", {}).items())
                                                   or "exit %s" % status)])
widths = [max(len(r[k]) for r in rows + [head]) for k in range(len(head))]
for r in [head] + rows:
    print("  ".join(c.ljust(w) for c, w in zip(r, widths)))
md = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)] + ["| " + " | ".join(r) + " |" for r in rows]
open(os.path.join(table, "table.md"), "w").write("\n".join(md) + "\n")
print()
print("\n".join(md))
sys.exit(1 if failed else 0)
EOF
