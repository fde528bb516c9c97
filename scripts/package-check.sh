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

depends_field=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends_field"
for needed in tdsodbc libsybdb5 libodbc2 fonts-wqy-microhei; do
  grep -qw "$needed" <<<"$depends_field" || { echo "package-check: Depends lacks $needed" >&2; exit 1; }
done

chmod 755 "$scratch"
root=$scratch/root
dpkg-deb -x "$deb" "$root"

# Every library the programs name (to load it at run time, by dlopen, or as
# NEEDED) must come from a package in Depends: the shared-library scan sees
# only the NEEDED ones. Names are read from the programs themselves, in 8-bit
# and UTF-16 strings, so that a new dlopen cannot be forgotten here.
depends=$(tr ',|' '\n\n' <<<"$depends_field" | sed 's/(.*//; s/:.*//; s/[[:space:]]//g' | sed '/^$/d')
libraries=$( { for program in "$root"/usr/bin/*; do
                 [ -f "$program" ] && [ ! -L "$program" ] || continue
                 strings -a "$program"; strings -a -e l "$program"
               done; } | grep -E '^(/[^[:space:]]*/)?lib[A-Za-z0-9_.+-]+\.so(\.[0-9]+)*$' | sort -u)
for wanted in 'libsybdb\.so' 'libtdsodbc\.so' 'libodbc\.so'; do
  grep -q "$wanted" <<<"$libraries" || { echo "package-check: the programs name no $wanted" >&2; exit 1; }
done
for library in $libraries; do
  if [[ $library == /* ]]; then path=$library; else
    # awk reads the whole list: leaving early would end ldconfig with SIGPIPE,
    # which pipefail turns into the script's failure.
    path=$(ldconfig -p | awk -v n="$library" '$1 == n && path == "" { path = $NF } END { print path }')
  fi
  [ -n "$path" ] || { echo "package-check: $library is not installed here, so its package is unknown" >&2; exit 1; }
  package=$(dpkg -S "$path" 2>/dev/null || dpkg -S "/usr$path" 2>/dev/null || dpkg -S "$(realpath "$path")" 2>/dev/null) ||
    { echo "package-check: no package holds $path ($library)" >&2; exit 1; }
  package=${package%%:*}
  grep -qx "$package" <<<"$depends" ||
    { echo "package-check: $library comes from $package, which Depends lacks" >&2; exit 1; }
  echo "$library: $package, in Depends"
done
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
expect "orvandel-cli $version" "$root/usr/bin/orvandel-cli" --version
echo "package-check: $deb is good"
