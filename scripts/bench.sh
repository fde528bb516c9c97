#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset bench
cmake --build --preset bench
for b in build/bench/bench/*_bench; do
  [ -x "$b" ] && "$b"
done
