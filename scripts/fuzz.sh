#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fuzzes the libraries with libFuzzer.
#
#   scripts/fuzz.sh [--keep] <seconds> [target...]
#
# Builds the fuzz targets (fuzz/) with clang in build-fuzz, with AddressSanitizer and
# UndefinedBehaviorSanitizer and the libraries instrumented for coverage, then runs each
# named target (all by default) for <seconds>. Each starts from its working corpus
# build-fuzz/corpus/<target> (outside git) and the kept corpus fuzz/corpus/<target>; new
# interesting inputs go into the working corpus, which is then minimised in place.
# Prints per target: the result, executions, executions per second, coverage (cov: edges,
# ft: features) and the working corpus size. A finding leaves its input in
# build-fuzz/artifacts/<target>/ and the log in build-fuzz/logs/<target>.log, and makes the
# script fail.
#
#   --keep        afterwards, replace fuzz/corpus/<target> by the smallest set of kept and
#                 working inputs that reaches the same edges (libFuzzer -set_cover_merge=1 counting
#                 edges only), to commit
#   FUZZ_JOBS=n   run n targets at the same time (default 1)
#   BUILD_JOBS=n  build with n jobs (default: every core)
#
# The targets: number_conversion text_lines mailbox loco_packets encode_message
# line_monitor line_monitor_timed web_request dccex_protocol roster withrottle_session
# withrottle_client mailbox_check access_token throttle_options prog_commands page_message page_state
# control_protocol.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

all_targets=(number_conversion text_lines mailbox loco_packets encode_message
             line_monitor line_monitor_timed web_request dccex_protocol roster withrottle_session
             withrottle_client mailbox_check access_token throttle_options prog_commands page_message page_state
             control_protocol)

keep=0
if [ "${1:-}" = "--keep" ]; then
  keep=1
  shift
fi
if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh [--keep] <seconds> [target...]" >&2
  echo "targets: ${all_targets[*]}" >&2
  exit 2
fi
seconds=$1
shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "unknown target: $t" >&2; exit 2; }
done

build=$root/build-fuzz
jobs=${FUZZ_JOBS:-1}

if ! command -v clang++ >/dev/null; then
  echo "clang++ is needed (Debian: clang, libclang-rt-14-dev)" >&2
  exit 2
fi
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDCC_FUZZ=ON -DDCC_SANITIZE=ON -DDCC_BUILD_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" -j "${BUILD_JOBS:-$(nproc)}" --target "${targets[@]/#/fuzz_}" >/dev/null

# The targets that touch files work in a scratch directory under TMPDIR; in memory they
# run many times faster than on a disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Runs one target, then minimises its working corpus; writes its result line to
# logs/<target>.result.
run_target() {
  local t=$1
  local program=$build/bin/fuzz_$t
  local work=$build/corpus/$t
  local kept=$root/fuzz/corpus/$t
  local log=$build/logs/$t.log
  mkdir -p "$work" "$build/artifacts/$t"

  local status=0
  "$program" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t/" "$work" "$kept" >"$log" 2>&1 || status=$?

  local execs rate last cov ft
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")

  local merged
  merged=$(mktemp -d)
  # Merges write what crashes into the artifact directory too, never into the checkout.
  "$program" -merge=1 -artifact_prefix="$build/artifacts/$t/" "$merged" "$work" \
    >"$log.merge" 2>&1 || status=$?
  rm -rf "$work" && mv "$merged" "$work"

  if [ $keep -eq 1 ] && [ $status -eq 0 ]; then
    local smallest
    smallest=$(mktemp -d)
    "$program" -set_cover_merge=1 -use_counters=0 -use_value_profile=0 \
      -artifact_prefix="$build/artifacts/$t/" "$smallest" "$kept" "$work" >>"$log.merge" 2>&1 ||
      status=$?
    if [ $status -eq 0 ]; then
      rm -rf "$kept" && mkdir -p "$kept" && cp "$smallest"/* "$kept"/
    fi
    rm -rf "$smallest"
  fi

  local result=ok
  [ $status -ne 0 ] && result=FINDING
  printf '%-20s %-8s %12s %8s %6s %6s %6s\n' "$t" "$result" "${execs:-?}" "${rate:-?}" \
    "${cov:-?}" "${ft:-?}" "$(find "$work" -type f | wc -l)" >"$build/logs/$t.result"
}

mkdir -p "$build/logs"
for t in "${targets[@]}"; do
  rm -f "$build/logs/$t.result"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  echo "fuzzing $t for $seconds s"
  run_target "$t" &
done
wait

printf '%-20s %-8s %12s %8s %6s %6s %6s\n' target result execs exec/s cov ft corpus
failed=0
for t in "${targets[@]}"; do
  cat "$build/logs/$t.result"
  grep -q FINDING "$build/logs/$t.result" && failed=1
done
[ $keep -eq 1 ] && echo "kept corpus replaced in fuzz/corpus/ (minimised by edges)"
exit $failed
