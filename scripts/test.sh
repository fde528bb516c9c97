#!/usr/bin/env bash
# Sets up, builds under AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
# The live suite runs only when ORVANDEL_TEST_UDL names a data link file; otherwise it skips.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset test
cmake --build --preset test
export QT_QPA_PLATFORM=offscreen
ctest --preset test "$@"
