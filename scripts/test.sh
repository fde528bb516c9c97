#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
#
# Sets up, builds under AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
# The live suite runs only when ORVANDEL_TEST_UDL names a data link file; otherwise it skips.
# Without arguments it also runs the fuzz targets for a fixed number of inputs and
# builds, lints and unpacks the Debian package; with arguments they go to ctest alone
# (e.g. -L unit).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset test
cmake --build --preset test
if (($# == 0)); then
  bash scripts/fuzz.sh
  bash scripts/package-check.sh
fi
export QT_QPA_PLATFORM=offscreen
ctest --preset test "$@"
