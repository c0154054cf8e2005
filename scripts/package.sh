#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package with Debian's own tools (dpkg-buildpackage and debhelper's
# CMake support, from debian/), in a scratch copy of the checkout so that nothing is left
# beside it, and runs lintian on the result.
#   scripts/package.sh [OUTDIR]       (default: build-deb)
# Leaves in OUTDIR the binary package dccstation_<version>_<arch>.deb, its debug symbols
# (-dbgsym), the source package (.dsc, .tar.xz), the .buildinfo and .changes, the build's
# log build.log and lintian's report lintian.txt. Fails when the version of
# debian/changelog is not the project's, when the build fails or prints a warning, or
# when lintian reports an error or a warning.
#   DCC_JOBS=n            build jobs (default: every core)
#   DCC_PACKAGE_CHECK=1   also run the tests inside the build (scripts/test.sh runs them
#                         anyway, so by default the package is built with nocheck)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$(realpath -m "${1:-build-deb}")
jobs=${DCC_JOBS:-$(nproc)}

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
project=$(sed -n 's/^project(dccstation VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ "$version" != "$project" ]; then
  echo "debian/changelog says $version, CMakeLists.txt $project: give both the same version" >&2
  exit 1
fi

scratch=$(mktemp -d -t dccpackage-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
source=$scratch/dccstation-$version
mkdir -p "$source"
# The tracked files and the new ones not ignored: what a commit would hold.
git ls-files -z --cached --others --exclude-standard | tar -c --null -T - | tar -x -C "$source"

options="parallel=$jobs"
profiles=""
if [ "${DCC_PACKAGE_CHECK:-0}" != 1 ]; then
  options="nocheck $options"
  profiles="nocheck"
fi
mkdir -p "$out"
log=$out/build.log
echo "package: building dccstation $version in $source (log: $log)"
if ! (cd "$source" && DEB_BUILD_OPTIONS="$options" DEB_BUILD_PROFILES="$profiles" \
      dpkg-buildpackage -us -uc) >"$log" 2>&1; then
  tail -40 "$log" >&2
  echo "package: dpkg-buildpackage failed (whole log: $log)" >&2
  exit 1
fi
# A clean build: no compiler warning, no CMake warning, no warning of the tools.
if grep -nE ' warning: |CMake Warning|^dpkg-[a-z]+: warning' "$log" >&2; then
  echo "package: the build printed warnings (log: $log)" >&2
  exit 1
fi
for f in "$scratch"/dccstation*_"$version"*; do cp "$f" "$out"/; done
changes=$(ls "$out"/dccstation_"$version"_*.changes)

# lintian as root says that it would rather not be; that is no finding. Info tags are
# shown too, and do not fail.
status=0
lintian --fail-on error,warning --display-info "$changes" >"$out/lintian.txt" 2>&1 || status=$?
grep -v '^running with root privileges' "$out/lintian.txt" || true
if [ $status -ne 0 ]; then
  echo "package: lintian reports errors or warnings (above, and in $out/lintian.txt)" >&2
  exit 1
fi
echo "package: $(basename "$(ls "$out"/dccstation_"$version"_*.deb)") built, lintian without errors or warnings"
