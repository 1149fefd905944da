#!/usr/bin/env bash
# Configures a build folder the way both README commands do: RelWithDebInfo,
# with ccache when it is installed, and with Ninja for a new folder (Ninja
# compiles a target's files while the libraries it links are still being
# built; a folder configured before with another generator keeps that one).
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
if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
  options+=(-G Ninja)
fi
cmake -S . -B "$dir" "${options[@]}" "$@" >/dev/null
