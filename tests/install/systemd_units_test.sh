#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
#
# systemd_units_test.sh <build dir>: installs the build into a scratch root and
# checks its systemd units as systemd reads them, without a running systemd:
# each verifies without a word, each service's exposure stays below 5, the
# system user and its folders are made as sysusers.d and tmpfiles.d say, and
# the failure unit's program writes at priority err and runs the hook.
set -uo pipefail
build=$1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

if ! DESTDIR=$root cmake --install "$build" --prefix /usr >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi
usr=$root/usr
mkdir -p "$scratch/runtime"
chmod 700 "$scratch/runtime"

# The units as installed, their programs pointed at the scratch root.
for scope in system user; do
  units=$scratch/$scope
  mkdir -p "$units"
  for unit in "$usr/lib/systemd/$scope"/*; do
    sed -e "s|^ExecStart=orvandel-cli |ExecStart=/usr/bin/orvandel-cli |" \
        -e "s|/usr/bin/orvandel-cli|$usr/bin/orvandel-cli|" \
        -e "s|/usr/libexec/orvandel/|$usr/libexec/orvandel/|" "$unit" >"$units/$(basename "$unit")"
  done
  for name in orvandel-backup@ orvandel-failure@; do
    test -f "$units/$name.service" || fail "$scope: $name.service is installed"
  done
  test -f "$units/orvandel-backup@.timer" || fail "$scope: orvandel-backup@.timer is installed"

  as=()
  [ "$scope" = user ] && as=(--user)
  # Documentation=man:orvandel-cli(1) is looked up in this tree's manual.
  out=$(MANPATH=$usr/share/man XDG_RUNTIME_DIR=$scratch/runtime SYSTEMD_UNIT_PATH=$units: \
        systemd-analyze "${as[@]}" verify \
        "$units/orvandel-backup@nightly.service" "$units/orvandel-backup@nightly.timer" \
        "$units/orvandel-failure@nightly.service" 2>&1)
  rc=$?
  # verify warns of unknown keys and bad values and still exits 0: a word is a failure.
  if [ $rc -eq 0 ] && [ -z "$out" ]; then pass "$scope units verify"; else fail "$scope units verify (exit $rc): $out"; fi

  for service in "$units"/*.service; do
    report=$(systemd-analyze security --offline=true --threshold=49 "$service" 2>&1)
    rc=$?
    score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$report")
    if [ $rc -eq 0 ] && [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s < 5) }'; then
      pass "$scope $(basename "$service"): exposure $score"
    else
      fail "$scope $(basename "$service"): exposure '${score:-none}' (exit $rc)"
      tail -n 5 <<<"$report"
    fi
  done
done

# The units say what an operator relies on.
system_unit=$usr/lib/systemd/system/orvandel-backup@.service
for line in 'User=orvandel' 'OnFailure=orvandel-failure@%i.service' 'ProtectSystem=strict' 'PrivateTmp=yes' \
            'NoNewPrivileges=yes' '#LoadCredential=password:/etc/orvandel/%i.password'; do
  grep -qxF "$line" "$system_unit" && pass "system unit: $line" || fail "system unit lacks $line"
done
for unit in "$usr/lib/systemd/system/orvandel-backup@.service" "$usr/lib/systemd/user/orvandel-backup@.service"; do
  grep -qE '^TimeoutStartSec=[0-9]+h$' "$unit" && pass "$(basename "$(dirname "$unit")") unit has a start limit" ||
    fail "$unit has no TimeoutStartSec in hours"
  # Each server's limit ends cleanly before systemd's, and a drop-in can raise both.
  start=$(sed -n 's/^TimeoutStartSec=\([0-9]*\)h$/\1/p' "$unit")
  own=$(sed -n 's/^Environment=ORVANDEL_TIMEOUT=\([0-9]*\)h\([0-9]*\)m$/\1 \2/p' "$unit")
  if [ -n "$start" ] && [ -n "$own" ] && grep -q '^ExecStart=.* --timeout ${ORVANDEL_TIMEOUT}$' "$unit" &&
     awk -v s="$start" -v o="$own" 'BEGIN { split(o, p, " "); l = p[1] * 60 + p[2]; exit !(l < s * 60 && l >= s * 60 - 30) }'; then
    pass "$(basename "$(dirname "$unit")") unit passes --timeout a little below its start limit"
  else
    fail "$unit: --timeout '${own}' against TimeoutStartSec '${start}h'"
  fi
done

# The system user, then its folders, made in the scratch root as a package's
# installation makes them.
mkdir -p "$root/etc"
if systemd-sysusers --root="$root" "$usr/lib/sysusers.d/orvandel.conf" >"$scratch/sysusers.log" 2>&1; then
  uid=$(awk -F: '$1 == "orvandel" { print $3 }' "$root/etc/passwd")
  shell=$(awk -F: '$1 == "orvandel" { print $7 }' "$root/etc/passwd")
  if [ -n "$uid" ] && [ "$uid" -gt 0 ] && [ "$uid" -lt 1000 ]; then pass "orvandel is a system user ($uid)"; else
    fail "orvandel's uid is '$uid'"; fi
  case $shell in */nologin|*/false) pass "orvandel cannot log in ($shell)" ;; *) fail "orvandel's shell is '$shell'" ;; esac
  if systemd-tmpfiles --create --root="$root" "$usr/lib/tmpfiles.d/orvandel.conf" >"$scratch/tmpfiles.log" 2>&1; then
    for folder in etc/orvandel etc/orvandel/jobs; do
      got=$(stat -c '%a %u' "$root/$folder" 2>/dev/null)
      [ "$got" = "700 $uid" ] && pass "/$folder is 0700, orvandel's" || fail "/$folder is '$got', not '700 $uid'"
    done
  else
    fail "systemd-tmpfiles: $(cat "$scratch/tmpfiles.log")"
  fi
else
  fail "systemd-sysusers: $(cat "$scratch/sysusers.log")"
fi

# The failure unit's program: one line at priority err, then the hook with the unit's name.
failure=$usr/libexec/orvandel/orvandel-failure
out=$("$failure" orvandel-backup@nightly.service "$scratch/no-hook")
[ "$out" = "<3>orvandel-backup@nightly.service failed; journalctl -u orvandel-backup@nightly.service says why." ] &&
  pass "the failure is said at priority err" || fail "the failure program said '$out'"
printf '#!/bin/sh\necho "hook: $1"\n' >"$scratch/hook"
chmod 755 "$scratch/hook"
out=$("$failure" orvandel-backup@nightly.service "$scratch/hook" | tail -n 1)
[ "$out" = "hook: orvandel-backup@nightly.service" ] && pass "the hook runs with the unit's name" ||
  fail "the hook said '$out'"
chmod 644 "$scratch/hook"
out=$("$failure" orvandel-backup@nightly.service "$scratch/hook" | wc -l)
[ "$out" = 1 ] && pass "a hook that is not executable is not run" || fail "a hook that is not executable ran"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "systemd units: all checks passed"
