#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
#
# Builds the Debian package, lints it, unpacks it and runs both programs'
# --version from the unpacked tree, without a display and, when run as root,
# as the unprivileged user "nobody". Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

log=$(mktemp)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch" "$log"' EXIT
if ! bash scripts/package.sh >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "package-check: the package build failed" >&2
  exit 1
fi
deb=$(tail -n 1 "$log")
changes=${deb%.deb}.changes
version=$(dpkg-deb -f "$deb" Version)
echo "built $deb"

# Warnings count as failures; each override in debian/ says why it is there.
lintian --fail-on error,warning --display-info "$changes"
echo "lintian: clean"

echo "Depends: $(dpkg-deb -f "$deb" Depends)"
for needed in tdsodbc fonts-wqy-microhei; do
  dpkg-deb -f "$deb" Depends | grep -qw "$needed" || { echo "package-check: Depends lacks $needed" >&2; exit 1; }
done

chmod 755 "$scratch"
root=$scratch/root
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml >/dev/null

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups)
fi
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expect() { # <expected line> <program> [args]
  local expected=$1; shift
  local out
  out=$(cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb HOME="$scratch" \
        LD_LIBRARY_PATH="$root/usr/lib/$multiarch${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "${as_user[@]}" "$@")
  if [ "$out" != "$expected" ]; then
    echo "package-check: $* printed \"$out\", expected \"$expected\"" >&2
    exit 1
  fi
  echo "$*: $out"
}
expect "Orvandel $version" "$root/usr/bin/orvandel" --version
expect "Orvandel $version" "$root/usr/bin/Orvandel" --version
expect "orvandel-datalink $version" "$root/usr/bin/orvandel-datalink" --version
echo "package-check: $deb is good"
