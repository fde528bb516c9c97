#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
#
# Builds the Debian packages build/package/orvandel_<version>_<arch>.deb (the
# window and the editor) and orvandel-cli_<version>_<arch>.deb (the command
# line alone) with debhelper from a copy of the sources (so that the
# repository stays clean and nothing is written beside it), and prints the
# packages' paths last, one a line, the window's first.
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

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
debs=("$out/orvandel_${version}_$arch.deb" "$out/orvandel-cli_${version}_$arch.deb")
for deb in "${debs[@]}"; do
  if [ ! -f "$deb" ]; then
    echo "package.sh: $deb was not made" >&2
    exit 1
  fi
done
printf '%s\n' "${debs[@]}"
