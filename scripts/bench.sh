#!/usr/bin/env bash
# Builds the benchmarks optimised, runs them, and ends with every target's
# figure next to its target, one line each, first run and steady state apart.
# The start-up benchmark runs the program as installed (into a scratch
# prefix). The window and start-up benchmarks start an X server (Xvfb) and a
# session bus of their own; the others run offscreen. The machine's load is
# printed before and after: on a shared machine it moves every figure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset bench
cmake --build --preset bench
prefix=$(mktemp -d)
results=$(mktemp)
trap 'rm -rf "$prefix" "$results"' EXIT
cmake --install build/bench --prefix "$prefix" >/dev/null
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export ORVANDEL_BENCH_PROGRAM="$prefix/bin/Orvandel"

echo "== load before: $(cat /proc/loadavg), $(nproc) cores"
status=0
for b in build/bench/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" | tee -a "$results" || status=1
done

echo
echo "== load after: $(cat /proc/loadavg)"
echo
echo "== targets (figure, then target)"
grep '^TARGET ' "$results" | sed 's/^TARGET //' || echo "no benchmark printed a target"
if grep -q '^FIGURE ' "$results"; then
  echo
  echo "== figures held against no target"
  grep '^FIGURE ' "$results" | sed 's/^FIGURE //'
fi
exit $status
