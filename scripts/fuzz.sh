#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a fixed
# number of inputs from the seed corpus under fuzz/corpus. Exits non-zero when
# a target crashes or breaks a property; the input is then kept in build/fuzz/crashes.
#   FUZZ_RUNS   inputs per target (default 20000)
#   FUZZ_SEED   libFuzzer's random seed (default 1, so that a run can be repeated)
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${FUZZ_RUNS:-20000}"
seed="${FUZZ_SEED:-1}"
targets=(datalink_file init_string odbc_target)

# clang and its libFuzzer runtime, beside what the rest of the build needs: the
# preset names clang and clang++, which only the clang package provides (clang-14
# alone installs clang-14).
bash scripts/setup.sh
missing=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake --preset fuzz
cmake --build build/fuzz -j2 --target "${targets[@]/#/fuzz_}"

mkdir -p build/fuzz/crashes
status=0
for t in "${targets[@]}"; do
  # New inputs go to a scratch folder: the corpus in the repository stays as it is.
  scratch="$(mktemp -d)"
  echo "== fuzz_${t}: ${runs} runs"
  if ! ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      "build/fuzz/fuzz/fuzz_${t}" -runs="${runs}" -seed="${seed}" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="build/fuzz/crashes/${t}-" "${scratch}" "fuzz/corpus/${t}"; then
    echo "fuzz_${t} failed; the input is in build/fuzz/crashes/" >&2
    status=1
  fi
  rm -rf "${scratch}"
done
exit "${status}"
