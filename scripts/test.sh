#!/usr/bin/env bash
# Builds everything and runs every test suite (module files, loader, emulator,
# renderer, art, module behaviour in gaugehost, scenarios, release archive,
# fuzzing, browser, and the modules under Wine in a virtual machine).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON "${launcher[@]}" >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
# The Win32 judge's times: image build (first run on a machine), boot, each program under Wine.
cat build/tests/wine/judge/summary.txt 2>/dev/null || true
