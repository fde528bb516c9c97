#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
#
# install_test.sh <build dir> <version>: installs the build into a scratch root
# and checks what a user and a desktop find there. As root, the programs are
# run as "nobody", as a normal user would run them.
set -uo pipefail
build=$1
version=$2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
root=$scratch/root
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

if ! DESTDIR=$root cmake --install "$build" --prefix /usr >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi
usr=$root/usr
share=$usr/share

# A normal user with a home of their own and no display at all.
home=$scratch/home
mkdir -p "$home"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody: "$home"
  as_user=(setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups)
fi
run() {
  (cd "$home" && env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME HOME="$home" QT_QPA_PLATFORM=xcb \
     "${as_user[@]}" "$@")
}

# The programs and the lower-case command.
check "Orvandel is installed" test -x "$usr/bin/Orvandel"
check "orvandel-datalink is installed" test -x "$usr/bin/orvandel-datalink"
check "orvandel is a link to Orvandel" test "$(readlink "$usr/bin/orvandel")" = Orvandel

expect_output() { # <what> <expected stdout> <command...>
  local what=$1 expected=$2; shift 2
  local out rc
  out=$(run "$@" 2>"$scratch/stderr"); rc=$?
  if [ $rc -eq 0 ] && [ "$out" = "$expected" ]; then pass "$what"; else
    fail "$what: exit $rc, printed \"$out\", expected \"$expected\""; cat "$scratch/stderr"; fi
}
expect_output "orvandel --version names the program by its own file" "Orvandel $version" "$usr/bin/orvandel" --version
expect_output "Orvandel --version" "Orvandel $version" "$usr/bin/Orvandel" --version
expect_output "orvandel-datalink --version" "orvandel-datalink $version" "$usr/bin/orvandel-datalink" --version

help=$(run "$usr/bin/orvandel" --help 2>&1); rc=$?
check "orvandel --help exits 0 without a display" test $rc -eq 0
check "orvandel --help names the per-user data link file" grep -qF "$home/.config/orvandel/MSSQL.udl" <<<"$help"
check "orvandel --help creates nothing" test ! -e "$home/.config"
help=$(run "$usr/bin/orvandel-datalink" --help 2>&1); rc=$?
check "orvandel-datalink --help exits 0 without a display" test $rc -eq 0
check "orvandel-datalink --help shows its usage" grep -q -- "--help" <<<"$help"
check "orvandel-datalink --help opens no file named --help" test -z "$(ls -A "$home")"

# The desktop: entries, metainfo, icons, MIME type.
apps=$share/applications
for entry in example.orvandel.Orvandel.desktop orvandel-datalink.desktop; do
  check "$entry is valid" desktop-file-validate "$apps/$entry"
  check "$entry uses the program's icon" grep -qx "Icon=orvandel" "$apps/$entry"
done
check "the main entry starts the lower-case command" grep -qx "Exec=orvandel" "$apps/example.orvandel.Orvandel.desktop"
check "the main entry is shown in menus" bash -c "! grep -q '^NoDisplay=true' '$apps/example.orvandel.Orvandel.desktop'"
check "the main entry has Chinese texts" grep -q "^Comment\[zh_CN\]=" "$apps/example.orvandel.Orvandel.desktop"
check "the editor handles .udl files" grep -qx "MimeType=application/x-ole-db-data-link;" "$apps/orvandel-datalink.desktop"

metainfo=$share/metainfo/example.orvandel.Orvandel.metainfo.xml
check "the metainfo is valid" appstreamcli validate --no-net "$metainfo"
check "the metainfo's release is this version" grep -q "<release version=\"$version\"" "$metainfo"

png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }'; }
for size in 16 22 24 32 48 64 128 256 512; do
  png=$share/icons/hicolor/${size}x${size}/apps/orvandel.png
  check "the ${size}x${size} icon is ${size} pixels square" test "$(png_size "$png" 2>/dev/null)" = "${size}x${size}"
done
check "the scalable icon is the SVG" grep -q "<svg" "$share/icons/hicolor/scalable/apps/orvandel.svg"

mime=$scratch/mime
cp -r "$share/mime" "$mime"
check "the MIME database takes the type" update-mime-database "$mime"
check "the .udl type is text underneath" grep -q '<sub-class-of type="text/plain"/>' "$mime/application/x-ole-db-data-link.xml"
check "the .udl type has a generic icon" grep -q '<generic-icon name="text-x-generic"/>' "$mime/application/x-ole-db-data-link.xml"

# The manual pages, in section 1, without formatting warnings.
man1=$share/man/man1
for page in orvandel orvandel-datalink; do
  check "$page(1) is installed" test -f "$man1/$page.1"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$man1/$page.1" 2>&1 >/dev/null)
  check "$page(1) formats without warnings${warnings:+: $warnings}" test -z "$warnings"
  check "$page(1) carries the version" grep -q "Orvandel $version" "$man1/$page.1"
done
check "Orvandel(1) leads to orvandel(1)" test "$(readlink "$man1/Orvandel.1")" = orvandel.1
check "the licence is installed" grep -q "The Orvandel authors" "$share/doc/orvandel/LICENSE"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
