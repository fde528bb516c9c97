#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
#
# Builds the Debian package build/package/orvandel_<version>_<arch>.deb with
# debhelper from a copy of the sources (so that the repository stays clean and
# nothing is written beside it), and prints the package's path last.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(Orvandel VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
changelog=$(dpkg-parsechangelog -S Version)
if [ -z "$version" ] || [ "$version" != "$changelog" ]; then
  echo "package.sh: CMakeLists.txt says version \"$version\", debian/changelog \"$changelog\"" >&2
  exit 1
fi

out=$PWD/build/package
src=$out/orvandel-$version
rm -rf "$out"
mkdir -p "$src"
# The sources as git sees them (tracked and new files, nothing ignored), else
# the tree without its build output.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$src"
else
  tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$src"
fi

jobs=${JOBS:-$(nproc)}
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -b -us -uc)

deb=$out/orvandel_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb
if [ ! -f "$deb" ]; then
  echo "package.sh: $deb was not made" >&2
  exit 1
fi
echo "$deb"
