#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the benchmarks and the package
# check need, when they are missing. Run as root or with sudo.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  qt6-base-dev fonts-dejavu-core xvfb xdotool
  dbus-daemon at-spi2-core python3-pyatspi
  clang libclang-rt-14-dev
  attr python3
  dpkg-dev file groff-base time
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
