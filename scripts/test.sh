#!/usr/bin/env bash
# Builds everything and runs every test suite (module files, loader, emulator,
# renderer, art, module behaviour in gaugehost, scenarios, fuzzing, browser).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --browser
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2
# The Win32 judge's times: image build (first run on a machine), boot, each program under Wine.
cat build/tests/wine/judge/summary.txt 2>/dev/null || true
