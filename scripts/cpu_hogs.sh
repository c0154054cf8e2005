# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the soak scripts: busy processes, one per core, at normal priority, so that
# the station has to share every core with work that never waits.
# usage: start_cpu_hogs [COUNT]   (default: nproc); stop_cpu_hogs ends exactly those.
cpu_hog_pids=()
start_cpu_hogs() {
  local count=${1:-$(nproc)} i
  for ((i = 0; i < count; i++)); do
    sh -c 'while :; do :; done' &
    cpu_hog_pids+=("$!")
  done
}
stop_cpu_hogs() {
  local pid
  for pid in "${cpu_hog_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${cpu_hog_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  cpu_hog_pids=()
}
