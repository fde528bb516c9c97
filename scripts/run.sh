#!/usr/bin/env bash
# Sets up, builds and starts the program. Without a display it runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release
cmake --build --preset release

# The data link file's folder is fixed at build time; make it where we have the rights,
# so that the first click on "选择数据库" can create the file.
udl=$(sed -n 's/^ORVANDEL_DATALINK_FILE:STRING=//p' build/release/CMakeCache.txt)
dir=$(dirname "$udl")
if [ ! -d "$dir" ]; then
  if [ "$(id -u)" -eq 0 ]; then mkdir -p "$dir"; else sudo -n mkdir -p "$dir" 2>/dev/null || true; fi
fi

exe=build/release/app/Orvandel
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$exe"
fi
exec "$exe"
