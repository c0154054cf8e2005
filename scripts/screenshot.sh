#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes docs/window.png: runs the station offscreen on the simulated line with two
# locomotives, lets it run for a moment and saves a picture of its window.
# DCC_BUILD_DIR chooses the build directory (default: build; configured for Release
# when it has no configuration yet).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${DCC_BUILD_DIR:-build}
scripts/setup.sh
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target dccstation

picture=$(realpath docs)/window.png
scratch=$(mktemp -d -t dccstation-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
source scripts/private_runtime_dir.sh
use_private_runtime_dir "$scratch"
workdir=$scratch/work
scripts/seed_workdir.sh "$workdir"
station=$(realpath "$build/bin/dccstation")
(cd "$workdir" && QT_QPA_PLATFORM=offscreen "$station" --port sim --screenshot "$picture")
echo "saved $picture"
