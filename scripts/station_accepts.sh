#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Whether a dccstation program accepts the given options: a short run on the simulated
# line, offscreen, in an empty scratch directory, where the start then fails for want of
# aktuell.txt (exit 3). A command line it refuses ends with exit status 2.
# usage: scripts/station_accepts.sh STATION OPTION...   exit 0: accepted, 1: refused
# (its message on standard error), 2: the probe could not tell (e.g. the program hung).
set -uo pipefail
[ $# -ge 2 ] || { echo "usage: scripts/station_accepts.sh STATION OPTION..." >&2; exit 2; }
station=$(realpath "$1")
shift
scratch=$(mktemp -d -t dccprobe-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime" "$scratch/work"
(cd "$scratch/work" && XDG_RUNTIME_DIR=$scratch/runtime QT_QPA_PLATFORM=offscreen \
  timeout 20 "$station" --port sim "$@" >/dev/null 2>"$scratch/err")
status=$?
case $status in
  3) exit 0 ;;
  2) sed 's/^/  /' "$scratch/err" >&2; exit 1 ;;
  *) echo "station_accepts: exit status $status for $*" >&2; exit 2 ;;
esac
