#!/usr/bin/env bash
# Configures a build folder the way both README commands do: RelWithDebInfo,
# and with ccache when it is installed. The generator stays CMake's default,
# Make: build.sh and test.sh switch one folder's BUILD_TESTING off and on,
# and Ninja drops from its log what left the build meanwhile, so it would
# build the test fixtures again after every build.sh.
#
#   scripts/configure.sh DIR [CMAKE_ARGUMENT...]
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: scripts/configure.sh DIR [CMAKE_ARGUMENT...]" >&2; exit 2; }
dir="$1"
shift

options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if command -v ccache >/dev/null 2>&1; then
  options+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" "${options[@]}" "$@" >/dev/null
