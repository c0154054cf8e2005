#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Seeds a station working directory with the command files for two locomotives, as the
# program that writes them would: their speed and function files, then a mailbox that
# names both, renamed into place.
#   locomotive 7:  forward, speed 5, headlight and F1 on
#   locomotive 12: reverse, speed 12, F2 and F5 on
# usage: scripts/seed_workdir.sh DIR
set -euo pipefail
dir=${1:?usage: seed_workdir.sh DIR}
mkdir -p "$dir"
cd "$dir"
crlf() { printf '%s\r\n' "$@"; }

crlf +05 > Lok7S.txt
crlf 1 1 0 0 0 0 0 0 0 > Lok7F.txt     # FL F1 F2 F3 F4 F5 F6 F7 F8
crlf -12 > Lok12S.txt
crlf 0 0 1 0 0 1 0 0 0 > Lok12F.txt
crlf Lok07 Lok12 > aktuell.txt.new
mv aktuell.txt.new aktuell.txt
