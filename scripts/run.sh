#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds the programs and runs the main job: the station on
# the simulated line with the line monitor on, in a scratch working directory seeded
# with a mailbox naming two locomotives, and the web throttle on loopback (its address
# and login link are printed first). The decoded packets scroll on standard output;
# Ctrl+C ends the run. In a window where there is a display; where there is none the
# station runs offscreen by itself. The working directory (and a private XDG_RUNTIME_DIR
# when none is set) lie in one scratch directory under TMPDIR (default /tmp), removed
# when the run ends. DCC_BUILD_DIR chooses the build directory (default: build;
# configured for Release when it has no configuration yet; scripts/test.sh builds
# elsewhere).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${DCC_BUILD_DIR:-build}
scripts/setup.sh
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target dccstation

station=$(realpath "$build/bin/dccstation")
scratch=$(mktemp -d -t dccstation-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
source scripts/private_runtime_dir.sh
use_private_runtime_dir "$scratch"
workdir=$scratch/work
scripts/seed_workdir.sh "$workdir"
echo "dccstation: working directory $workdir (write aktuell.txt there to drive locomotives; removed at the end of the run)" >&2
# The web throttle on loopback, on a free port (DCC_HTTP_PORT chooses one); the station
# prints its address (and, on a terminal, the login link) before the monitor's output.
cd "$workdir"
"$station" --port sim --monitor --http "127.0.0.1:${DCC_HTTP_PORT:-0}"
