#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the Debian package as a user gets it; scripts/test.sh runs it last.
#   1. scripts/package.sh builds it (lintian without errors or warnings, a clean build);
#   2. its contents, unpacked with dpkg-deb -x into a scratch directory: the programs,
#      the manual pages, the desktop entry and icon, the service, the configuration, the
#      docs and the copyright;
#   3. the desktop entry passes desktop-file-validate (it is never launched);
#   4. the service passes systemd-analyze verify, in a scratch root holding the package,
#      and keeps the settings the station relies on;
#   5. the unpacked station: --init seeds a scratch directory, then it runs there with
#      --port sim -platform offscreen --monitor for a few seconds and drives both example
#      locomotives;
#   6. the service's ExecStart line, run by this script with the unit's environment: the
#      shipped configuration refuses to start without a port (exit status 2, saying where
#      to set it), and a test configuration with --port sim drives the locomotives;
#   7. only with CI=true, and only where no dccstation package is installed already: the
#      package is installed, man -w finds the three pages, the system user exists in the
#      group dialout, the service is disabled and verifies, the installed station runs as
#      in 5, and the package is removed again (purged; its system user stays, as Debian
#      does it). The service is never started: this script starts no systemd unit.
# Prints one line per check and "package: N passed, N failed, N skipped" at the end.
#   DCC_PACKAGE_DIR   where the package is built (default: build-deb)
set -uo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${DCC_PACKAGE_DIR:-build-deb}")

passed=0 failed=0 skipped=0
pass() { echo "package: ok    $1"; passed=$((passed + 1)); }
fail() { echo "package: FAIL  $1" >&2; failed=$((failed + 1)); }
skip() { echo "package: skip  $1"; skipped=$((skipped + 1)); }
check() {  # check NAME COMMAND...: passes when the command succeeds
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}
finish() {
  echo "package: $passed passed, $failed failed, $skipped skipped"
  [ $failed -eq 0 ]
  exit
}

if ! scripts/package.sh "$out"; then
  fail "the package builds and lintian passes"
  finish
fi
pass "the package builds and lintian passes"
deb=$(ls "$out"/dccstation_*_"$(dpkg --print-architecture)".deb)

scratch=$(mktemp -d -t dccpackagetest-XXXXXX)
station_pid=
cleanup() {
  [ -n "$station_pid" ] && kill -KILL "$station_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
source scripts/private_runtime_dir.sh
use_private_runtime_dir "$scratch"
unpacked=$scratch/unpacked
dpkg-deb -x "$deb" "$unpacked"

# --- 2. contents ---
contents_hold() {
  local missing=0 f
  for f in usr/bin/dccstation usr/bin/dccline usr/bin/dccthrottle \
           usr/share/man/man1/dccstation.1.gz usr/share/man/man1/dccline.1.gz usr/share/man/man1/dccthrottle.1.gz \
           usr/share/applications/dccstation.desktop usr/share/icons/hicolor/scalable/apps/dccstation.svg \
           lib/systemd/system/dccstation.service usr/lib/sysusers.d/dccstation.conf etc/dccstation/dccstation.conf \
           usr/share/doc/dccstation/copyright usr/share/doc/dccstation/changelog.gz \
           usr/share/doc/dccstation/README.md.gz usr/share/doc/dccstation/docs/window.png; do
    [ -e "$unpacked/$f" ] || { echo "  missing: /$f" >&2; missing=1; }
  done
  return $missing
}
check "the package holds the programs, manual pages, desktop entry, icon, service, configuration and docs" contents_hold

# --- 3. desktop entry ---
check "desktop-file-validate passes the desktop entry" \
  desktop-file-validate "$unpacked/usr/share/applications/dccstation.desktop"

# --- 4. the service ---
unit=$unpacked/lib/systemd/system/dccstation.service
# A root with the system's units and the package, so that systemd-analyze finds the
# targets the unit names, the program it starts and the manual page it points to. It
# passes a unit with unknown keys too, so any word from it fails.
verify_unit() {  # verify_unit ROOT UNIT_PATH_IN_ROOT [MANPATH]
  local said
  said=$(MANPATH=${3:-} SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --root="$1" "$2" 2>&1) &&
    [ -z "$said" ] || { echo "$said" >&2; return 1; }
}
vroot=$scratch/root
mkdir -p "$vroot/lib/systemd/system"
cp -a /lib/systemd/system/. "$vroot/lib/systemd/system/"
cp -a "$unpacked/." "$vroot/"
check "systemd-analyze verify passes the service" \
  verify_unit "$vroot" /lib/systemd/system/dccstation.service "$vroot/usr/share/man"
unit_keeps() {
  local wrong=0 line
  # What the station needs of it: the system user with the serial ports' group, no
  # restart after a wrong configuration, the real-time limit for --realtime (never
  # CPUSchedulingPolicy=, which would raise every thread), no display, a runtime and a
  # state directory.
  for line in "User=dccstation" "SupplementaryGroups=dialout" "Restart=on-failure" \
              "RestartPreventExitStatus=2" "RestartSec=30s" "LimitRTPRIO=50" \
              "Environment=QT_QPA_PLATFORM=offscreen" "RuntimeDirectory=dccstation" \
              "StateDirectory=dccstation dccstation/layout"; do
    grep -qxF "$line" "$unit" || { echo "  the service lacks $line" >&2; wrong=1; }
  done
  if grep -q '^CPUSchedulingPolicy=' "$unit"; then echo "  the service sets CPUSchedulingPolicy=" >&2; wrong=1; fi
  if grep -qE '^\[Install\]' "$unit" && ! grep -qxF 'WantedBy=multi-user.target' "$unit"; then wrong=1; fi
  return $wrong
}
check "the service runs as dccstation in dialout, restarts but not on status 2, grants LimitRTPRIO" unit_keeps

# --- 5. the unpacked station ---
# Runs STATION... in DIR with ENV... until the monitor has shown both example
# locomotives and SECONDS have passed, then ends it with SIGTERM; true when it drove
# them and ended with status 0.
drives_examples() {  # drives_examples DIR SECONDS STATION ARGS...
  local dir=$1 seconds=$2
  shift 2
  local log=$dir/../station.out err=$dir/../station.err
  (cd "$dir" && exec "$@" >"$log" 2>"$err") &
  station_pid=$!
  local waited=0 both=0
  while [ $waited -lt 200 ]; do  # 20 s at most
    if grep -q 'loco 7 speed: forward, step 4, light on' "$log" 2>/dev/null &&
       grep -q 'loco 12 speed: reverse, step 11, light off' "$log" 2>/dev/null; then
      both=1
      [ $waited -ge $((seconds * 10)) ] && break
    fi
    kill -0 "$station_pid" 2>/dev/null || break
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -TERM "$station_pid" 2>/dev/null
  local status=0
  wait "$station_pid" || status=$?
  station_pid=
  if [ $both -ne 1 ] || [ $status -ne 0 ]; then
    echo "  status $status; standard error:" >&2
    sed 's/^/    /' "$err" >&2
    return 1
  fi
}
station=$unpacked/usr/bin/dccstation
layout=$scratch/layout
check "the unpacked station's --init writes the example files" \
  "$station" --init "$layout"
check "the unpacked station drives them on the simulated line, offscreen, with the monitor" \
  drives_examples "$layout" 3 "$station" --port sim -platform offscreen --monitor

# --- 6. the service's ExecStart line ---
# The line as the unit has it, with the program and the configuration of the package
# unpacked here, and the unit's Environment= with %t and %S in the scratch directory.
state=$scratch/state
mkdir -p "$state/dccstation/layout" "$scratch/run"
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
shipped_config=$unpacked/etc/dccstation/dccstation.conf
read -r -a service_words <<<"${exec_start//\/etc\/dccstation\/dccstation.conf/$shipped_config}"
service_words[0]=$unpacked${service_words[0]}
mapfile -t service_env < <(sed -n 's/^Environment=//p' "$unit" | sed "s|%t|$scratch/run|g; s|%S|$state|g")
mkdir -p "$scratch/run/dccstation" && chmod 700 "$scratch/run/dccstation"
refuses_without_port() {
  local status=0
  (cd "$state/dccstation" && env "${service_env[@]}" "${service_words[@]}") >"$scratch/refusal.out" 2>&1 || status=$?
  [ $status -eq 2 ] && grep -qF "dccstation: no serial port is set: name one in $shipped_config as \"port = /dev/ttyUSB0\"" \
    "$scratch/refusal.out" || { echo "  status $status:" >&2; cat "$scratch/refusal.out" >&2; return 1; }
}
check "the service with the shipped configuration refuses to start without a port, with status 2" refuses_without_port
test_config=$scratch/dccstation.conf
sed "s|^directory = .*|directory = $state/dccstation/layout|; s|^http-token-file = .*|http-token-file = $state/dccstation/web-token|" \
  "$shipped_config" >"$test_config"
"$station" --init "$state/dccstation/layout" >/dev/null
service_words_test=("${service_words[@]//$shipped_config/$test_config}")
check "the service's ExecStart line with --port sim and a test configuration drives the locomotives" \
  drives_examples "$state/dccstation" 3 env "${service_env[@]}" "${service_words_test[@]}" --port sim --monitor
if [ "$(ps -o comm= -p 1)" = systemd ]; then
  skip "starting dccstation.service: this script starts no systemd unit"
else
  skip "starting dccstation.service: systemd is not PID 1 here (PID 1 is $(ps -o comm= -p 1))"
fi

# --- 7. installed, under CI only ---
if [ "${CI:-}" != true ]; then
  skip "installing the package: only under CI=true"
  finish
fi
if dpkg-query -W -f='${Status}' dccstation 2>/dev/null | grep -q 'install ok installed'; then
  skip "installing the package: dccstation is installed on this machine already"
  finish
fi
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if ! DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "$deb" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log" >&2
  fail "the package installs"
  finish
fi
pass "the package installs"
check "man -w finds the three manual pages" man -w dccstation dccline dccthrottle
user_in_dialout() { id -nG dccstation | tr ' ' '\n' | grep -qx dialout; }
check "the system user dccstation exists, in the group dialout" user_in_dialout
disabled() { [ "$(systemctl is-enabled dccstation.service 2>/dev/null)" = disabled ]; }
check "the service is installed disabled" disabled
check "systemd-analyze verify passes the installed service" verify_unit / /lib/systemd/system/dccstation.service
installed_layout=$scratch/installed
check "the installed station's --init writes the example files" /usr/bin/dccstation --init "$installed_layout"
check "the installed station drives them on the simulated line, offscreen, with the monitor" \
  drives_examples "$installed_layout" 3 /usr/bin/dccstation --port sim -platform offscreen --monitor
if DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -q dccstation >"$scratch/remove.log" 2>&1 &&
   ! dpkg-query -W -f='${Status}' dccstation 2>/dev/null | grep -q 'install ok installed'; then
  pass "the package is removed again"
else
  cat "$scratch/remove.log" >&2
  fail "the package is removed again"
fi
finish
