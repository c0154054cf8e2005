#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Draws the web throttle's home-screen icons, web/assets/icon-192.png and icon-512.png,
# from web/assets/favicon.svg with Debian's headless chromium (a picture of the SVG
# filling a square window), for the web app manifest. Run it after changing the SVG and
# commit the pictures; the build takes them as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp web/assets/favicon.svg "$work/"
cat >"$work/icon.html" <<'HTML'
<!DOCTYPE html><html><head><style>html,body{margin:0;padding:0;background:transparent}img{display:block;width:100vw;height:100vh}</style></head><body><img src="favicon.svg"></body></html>
HTML
for size in 192 512; do
  chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$work/profile" \
    --default-background-color=00000000 --window-size=$size,$size \
    --screenshot="$work/icon-$size.png" "file://$work/icon.html" >/dev/null 2>&1
  cp "$work/icon-$size.png" "web/assets/icon-$size.png"
done
echo "web/assets/icon-192.png web/assets/icon-512.png drawn"
