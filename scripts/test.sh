#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds everything with warnings as errors and runs all
# tests (a Release build, as a newcomer makes it first: the optimiser's inlining is where
# some of GCC's warnings appear); then builds the Debian package and checks it (scripts/package_test.sh, which
# installs it only under CI=true); last, builds the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them again. Fails when any build step or test
# fails.
# The two builds go into build-test/ and build-asan/, the package into build-deb/, apart
# from the Release build in build/ that scripts/run.sh and the other scripts use, so
# none reconfigures another. The tests get a private XDG_RUNTIME_DIR when none is set,
# removed at the end. DCC_JOBS sets the build jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=${DCC_JOBS:-$(nproc)}
export DCC_JOBS=$jobs
export CTEST_OUTPUT_ON_FAILURE=1
scratch=$(mktemp -d -t dcctest-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
source scripts/private_runtime_dir.sh
use_private_runtime_dir "$scratch"

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release -DDCC_WERROR=ON
cmake --build build-test -j "$jobs"
ctest --test-dir build-test -j "$jobs" --timeout 600

scripts/package_test.sh

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DDCC_WERROR=ON -DDCC_SANITIZE=ON -DDCC_BUILD_BENCHMARKS=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j "$jobs" --timeout 900
