#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
#
# Installs the system packages the build, the program, the tests and the Debian
# package need, where missing: on a clean Debian 12, everything but git.
# What only the fuzz targets need, scripts/fuzz.sh installs.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libfontconfig-dev qt6-translations-l10n qt6-l10n-tools librsvg2-bin
  unixodbc unixodbc-dev tdsodbc freetds-bin freetds-dev
  python3 python3-tds python3-pkg-resources # pytds imports pkg_resources, which python3-tds only recommends
  libssl-dev # the TDS test server's TLS
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-wqy-microhei fonts-dejavu-extra xvfb xauth libxcb1-dev
  dbus-daemon # the start-up benchmark gives the programs a session bus, as a desktop has
  # the window benchmarks wait for the pixels to reach the X server (DAMAGE)
  libxcb-damage0-dev
  # the installed tree's checks and the Debian package
  desktop-file-utils appstream shared-mime-info man-db
  systemd # systemd-analyze verifies the user units orvandel-cli installs
  debhelper dpkg-dev lintian
)

# The screen reader's test: the accessibility bus and its registry, and
# Debian's python3 reading them through libatspi (gui_screen_reader).
packages+=(
  at-spi2-core gir1.2-atspi-2.0 python3-gi python3-pyatspi
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
