#!/usr/bin/env bash
# Installs, as root with apt-get, what one of the two commands needs and the
# machine lacks. Safe to run again: it only asks apt for missing packages.
#   scripts/deps.sh build   the modules, their art and gaugehost
#   scripts/deps.sh test    all of that, plus every test suite, the fuzzer,
#                           the benchmarks and the browser test
set -euo pipefail

build_packages=(
  cmake make g++ pkg-config
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  libunicorn-dev libcairo2-dev libfreetype-dev fonts-liberation
  libcli11-dev libboost-dev nlohmann-json3-dev
  zip
)
test_packages=(
  googletest libgtest-dev libbenchmark-dev libcpp-httplib-dev
  clang libclang-rt-14-dev
  chromium chromium-driver python3-selenium
)
# The Win32 judge (tests/wine): a virtual machine built from Debian packages,
# in which winehost runs the modules under Wine.
judge_packages=(
  qemu-system-x86 debootstrap e2fsprogs
)

case "${1:-}" in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}" "${judge_packages[@]}") ;;
  *) echo "usage: scripts/deps.sh build|test" >&2; exit 2 ;;
esac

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
