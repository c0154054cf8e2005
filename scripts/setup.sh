#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what the build, the tests and the station need on a Debian machine,
# and nothing when it is all there already.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev
  qt6-websockets-dev    # the web throttle's WebSocket
  libssl-dev openssl    # --http-cert: the key's check against the certificate; the tests' certificates
  chromium chromium-driver python3-selenium  # the web throttle's end-to-end test (headless)
  fonts-urw-base35
  xvfb xdotool python3  # scripts/soak.sh: a real window without a display, clicks on it, the writer
  libavahi-client-dev   # --announce: the station's services through avahi-daemon
  avahi-daemon avahi-utils dbus iproute2  # its test: own daemons in a network namespace
  ninja-build debhelper pandoc lintian desktop-file-utils systemd man-db  # the Debian package and its checks
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
