#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
#
# Builds the Debian packages, lints them (pedantic), unpacks each and runs its
# programs' --version from the unpacked tree, without a display and, when run
# as root, as the unprivileged user "nobody"; checks that orvandel-cli needs
# no widgets, X or fonts and how many packages it brings to a headless host.
# Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

# The most orvandel-cli may add to a headless host, itself included.
max_cli_packages=50

log=$(mktemp)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch" "$log"' EXIT
if ! bash scripts/package.sh >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "package-check: the package build failed" >&2
  exit 1
fi
window_deb=$(tail -n 2 "$log" | head -n 1)
cli_deb=$(tail -n 1 "$log")
changes=$(dirname "$window_deb")/orvandel_$(dpkg-deb -f "$window_deb" Version)_$(dpkg-architecture -qDEB_HOST_ARCH).changes
version=$(dpkg-deb -f "$window_deb" Version)
echo "built $window_deb"
echo "built $cli_deb"

# Warnings and pedantic tags count as failures; each override in debian/ says why it is there.
lintian --fail-on error,warning,info,pedantic --pedantic --display-info "$changes"
echo "lintian: clean, pedantic"

chmod 755 "$scratch"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# Every library a package's programs name (to load it at run time, by dlopen,
# or as NEEDED) must come from a package in its Depends: the shared-library
# scan sees only the NEEDED ones. Names are read from the programs themselves,
# in 8-bit and UTF-16 strings, so that a new dlopen cannot be forgotten here.
check_libraries() { # <root> <Depends field> <wanted library pattern>...
  local root=$1 depends_field=$2; shift 2
  local depends libraries library path package
  depends=$(tr ',|' '\n\n' <<<"$depends_field" | sed 's/(.*//; s/:.*//; s/[[:space:]]//g' | sed '/^$/d')
  libraries=$( { for program in "$root"/usr/bin/*; do
                   [ -f "$program" ] && [ ! -L "$program" ] || continue
                   strings -a "$program"; strings -a -e l "$program"
                 done; } | grep -E '^(/[^[:space:]]*/)?lib[A-Za-z0-9_.+-]+\.so(\.[0-9]+)*$' | sort -u)
  for wanted in "$@"; do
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
}

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups)
fi
expect() { # <root> <expected line> <program> [args]
  local root=$1 expected=$2; shift 2
  local out
  out=$(cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb HOME="$scratch" \
        LD_LIBRARY_PATH="$root/usr/lib/$multiarch${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "${as_user[@]}" "$@")
  if [ "$out" != "$expected" ]; then
    echo "package-check: $* printed \"$out\", expected \"$expected\"" >&2
    exit 1
  fi
  echo "$*: $out"
}
has_depends() { # <Depends field> <package>...
  local field=$1; shift
  for needed in "$@"; do
    grep -qw "$needed" <<<"$field" || { echo "package-check: Depends lacks $needed" >&2; exit 1; }
  done
}

# The window and the editor.
window_root=$scratch/window
dpkg-deb -x "$window_deb" "$window_root"
window_depends=$(dpkg-deb -f "$window_deb" Depends)
echo "orvandel Depends: $window_depends"
has_depends "$window_depends" tdsodbc libsybdb5 libodbc2 fonts-wqy-microhei
check_libraries "$window_root" "$window_depends" 'libsybdb\.so' 'libtdsodbc\.so' 'libodbc\.so'
desktop-file-validate "$window_root"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$window_root"/usr/share/metainfo/*.metainfo.xml >/dev/null
[ ! -e "$window_root/usr/bin/orvandel-cli" ] || { echo "package-check: orvandel holds orvandel-cli" >&2; exit 1; }
expect "$window_root" "Orvandel $version" "$window_root/usr/bin/orvandel" --version
expect "$window_root" "Orvandel $version" "$window_root/usr/bin/Orvandel" --version
expect "$window_root" "orvandel-datalink $version" "$window_root/usr/bin/orvandel-datalink" --version

# The command line: Qt Core and the drivers, nothing of a desktop.
cli_root=$scratch/cli
dpkg-deb -x "$cli_deb" "$cli_root"
cli_depends=$(dpkg-deb -f "$cli_deb" Depends)
echo "orvandel-cli Depends: $cli_depends"
has_depends "$cli_depends" tdsodbc libsybdb5 libodbcinst2 libqt6core6
for desktop in libqt6gui6 libqt6widgets6 libx11 libxcb libgl fonts- libfontconfig; do
  if grep -q "$desktop" <<<"$cli_depends"; then
    echo "package-check: orvandel-cli depends on $desktop" >&2
    exit 1
  fi
done
check_libraries "$cli_root" "$cli_depends" 'libsybdb\.so'
for needed in usr/bin/orvandel-cli lib/systemd/system/orvandel-backup@.service lib/systemd/system/orvandel-backup@.timer \
              lib/systemd/system/orvandel-failure@.service usr/lib/systemd/user/orvandel-backup@.service \
              usr/lib/sysusers.d/orvandel.conf usr/lib/tmpfiles.d/orvandel.conf usr/libexec/orvandel/orvandel-failure; do
  [ -e "$cli_root/$needed" ] || { echo "package-check: orvandel-cli lacks /$needed" >&2; exit 1; }
done
for shown in usr/bin/Orvandel usr/bin/orvandel-datalink usr/share/applications; do
  [ ! -e "$cli_root/$shown" ] || { echo "package-check: orvandel-cli holds /$shown" >&2; exit 1; }
done
expect "$cli_root" "orvandel-cli $version" "$cli_root/usr/bin/orvandel-cli" --version

# How many packages orvandel-cli brings to a headless host: apt's own answer,
# simulated against a dpkg status that holds only such a host's packages (the
# Essential, required and important ones installed here, and what they depend
# on), with the package's own Depends and no Recommends. The count is apt's
# "Inst" lines, plus the package itself.
view=$scratch/headless-status
/usr/bin/python3 - "$view" <<'PY'
import re, sys
stanzas = [s for s in open('/var/lib/dpkg/status').read().split('\n\n') if s.strip()]
by, provides = {}, {}
for s in stanzas:
    if not re.search(r'^Status: install ok installed', s, re.M):
        continue
    name = re.search(r'^Package: (\S+)', s, re.M).group(1)
    by[name] = s
    m = re.search(r'^Provides: (.*)$', s, re.M)
    for p in (m.group(1).split(',') if m else []):
        provides.setdefault(p.strip().split(' ')[0], name)
def depends(s):
    for field in ('Pre-Depends', 'Depends'):
        m = re.search(r'^%s: (.*)$' % field, s, re.M)
        for alternatives in (m.group(1).split(',') if m else []):
            yield [a.strip().split(' ')[0].split(':')[0] for a in alternatives.split('|')]
todo = [n for n, s in by.items()
        if re.search(r'^Essential: yes', s, re.M) or re.search(r'^Priority: (required|important)$', s, re.M)]
seen = set()
while todo:
    n = todo.pop()
    if n in seen:
        continue
    seen.add(n)
    for alternatives in depends(by[n]):
        for a in alternatives:
            a = a if a in by else provides.get(a, a)
            if a in by:
                todo.append(a)
                break
open(sys.argv[1], 'w').write('\n\n'.join(by[n] for n in sorted(seen)) + '\n\n')
print('a headless host: %d packages' % len(seen))
PY
cli_wants=$(tr ',' '\n' <<<"$cli_depends" | sed 's/(.*//; s/|.*//; s/[[:space:]]//g' | sed '/^$/d')
# shellcheck disable=SC2086
brought=$(apt-get install --simulate --no-install-recommends -o Dir::State::status="$view" $cli_wants 2>&1) ||
  { echo "$brought" | tail -n 20; echo "package-check: apt cannot install orvandel-cli's Depends" >&2; exit 1; }
count=$(( $(grep -c '^Inst ' <<<"$brought" || true) + 1 ))
echo "orvandel-cli brings $count packages to it: orvandel-cli $(grep '^Inst ' <<<"$brought" | awk '{ print $2 }' | tr '\n' ' ')"
if [ "$count" -gt "$max_cli_packages" ]; then
  echo "package-check: orvandel-cli brings $count packages, more than $max_cli_packages" >&2
  exit 1
fi
echo "package-check: $window_deb and $cli_deb are good"
