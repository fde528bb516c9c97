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
check "orvandel-cli is installed" test -x "$usr/bin/orvandel-cli"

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
expect_output "orvandel-cli --version" "orvandel-cli $version" "$usr/bin/orvandel-cli" --version

# Without a display, and with arguments that are not theirs: one line, then the usage.
expect_status() { # <what> <status> <first line of stderr begins with> <command...>
  local what=$1 status=$2 begins=$3; shift 3
  local rc
  run "$@" >"$scratch/stdout" 2>"$scratch/stderr"; rc=$?
  if [ $rc -eq "$status" ] && head -n 1 "$scratch/stderr" | grep -q "^$begins" && [ ! -s "$scratch/stdout" ]; then
    pass "$what"; else
    fail "$what: exit $rc, expected $status"; cat "$scratch/stderr"; fi
}
expect_status "orvandel --bogus is a usage error" 2 "orvandel: " "$usr/bin/orvandel" --bogus
expect_status "orvandel without a display says so" 1 "orvandel: " "$usr/bin/orvandel"
expect_status "orvandel-datalink without a file is a usage error" 2 "orvandel-datalink: " "$usr/bin/orvandel-datalink"
expect_status "orvandel-datalink without a display says so" 1 "orvandel-datalink: " "$usr/bin/orvandel-datalink" x.udl
expect_status "orvandel-cli --bogus is a usage error" 2 "orvandel-cli: " "$usr/bin/orvandel-cli" list --bogus
for program in orvandel "orvandel-datalink x.udl"; do
  run $usr/bin/$program >/dev/null 2>"$scratch/stderr"
  check "$program says in one line that there is no display" test "$(wc -l <"$scratch/stderr")" -eq 1
done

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
for page in orvandel orvandel-datalink orvandel-cli; do
  check "$page(1) is installed" test -f "$man1/$page.1"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$man1/$page.1" 2>&1 >/dev/null)
  check "$page(1) formats without warnings${warnings:+: $warnings}" test -z "$warnings"
  check "$page(1) carries the version" grep -q "Orvandel $version" "$man1/$page.1"
done

# The scheduling units and the completion.
units=$usr/lib/systemd/user
check "the job service is installed" test -f "$units/orvandel-backup@.service"
check "the job timer is installed" test -f "$units/orvandel-backup@.timer"
check "the job service runs the program by name" grep -qx 'ExecStart=orvandel-cli --job %i --timeout ${ORVANDEL_TIMEOUT}' \
  "$units/orvandel-backup@.service"
if command -v systemd-analyze >/dev/null; then
  verify=$scratch/verify
  mkdir -p "$verify/units" "$verify/runtime"
  # An instance of each, its program where this tree holds it; the man page from this tree too.
  sed "s|^ExecStart=orvandel-cli|ExecStart=$usr/bin/orvandel-cli|" "$units/orvandel-backup@.service" \
    >"$verify/units/orvandel-backup@nightly.service"
  cp "$units/orvandel-backup@.timer" "$verify/units/orvandel-backup@nightly.timer"
  out=$(cd "$verify/units" && MANPATH=$share/man XDG_RUNTIME_DIR=$verify/runtime \
        systemd-analyze --user verify ./orvandel-backup@nightly.service ./orvandel-backup@nightly.timer 2>&1)
  check "systemd-analyze verify accepts the units${out:+: $out}" test -z "$out"
fi
completion=$share/bash-completion/completions/orvandel-cli
check "the bash completion is installed" test -f "$completion"
check "the bash completion parses" bash -n "$completion"
check "the bash completion offers the commands" bash -c \
  "_init_completion() { cur=\${COMP_WORDS[COMP_CWORD]}; prev=\${COMP_WORDS[COMP_CWORD-1]}; words=(\"\${COMP_WORDS[@]}\"); cword=\$COMP_CWORD; }
   complete() { :; }; source '$completion'; COMP_WORDS=(orvandel-cli ba); COMP_CWORD=1; _orvandel_cli
   [ \"\${COMPREPLY[*]}\" = backup ]"

check "Orvandel(1) leads to orvandel(1)" test "$(readlink "$man1/Orvandel.1")" = orvandel.1
check "the licence is installed" grep -q "The Orvandel authors" "$share/doc/orvandel/LICENSE"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
