#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
#
# Sets up, builds and starts the program. Without a display it runs under Xvfb.
# Nothing is created outside the build tree: the data link file is the user's
# own (~/.config/orvandel/MSSQL.udl), made by the first click on "选择数据库".
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release
cmake --build --preset release

exe=build/release/app/orvandel
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$exe"
fi
exec "$exe"
