#!/usr/bin/env bash
# Installs, as root with apt-get, whatever the build and the tests need and the
# machine lacks. Safe to run again: it only asks apt for missing packages.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  libunicorn-dev libcairo2-dev libfreetype-dev fonts-liberation
  libcli11-dev libcpp-httplib-dev nlohmann-json3-dev
  googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev
)
if [ "${1:-}" = "--browser" ]; then
  # For the test command only (scripts/test.sh): the browser test, and the
  # virtual machine in which the Win32 judge runs winehost under Wine (tests/wine).
  packages+=(qemu-system-x86 debootstrap e2fsprogs)
  packages+=(chromium)
  command -v node >/dev/null 2>&1 || packages+=(nodejs)
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
