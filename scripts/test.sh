#!/usr/bin/env bash
# Builds everything and runs every test suite (module files, loader, emulator,
# renderer, art, module behaviour in gaugehost, scenarios, release archive,
# fuzzing, browser, and the modules under Wine in a virtual machine).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds_since() { awk -v from="$1" -v to="$EPOCHREALTIME" 'BEGIN { printf "%.1f s", to - from }'; }

start=$EPOCHREALTIME
scripts/deps.sh test
install_time=$(seconds_since "$start")

# The judge's virtual machine image (built once per machine, minutes of
# downloads and one boot) is made while the tests compile, and waited for
# before they run; if it cannot be made, this command fails.
mkdir -p build
scripts/wine-vm.sh image >build/wine-vm-image.log 2>&1 &
image_job=$!

start=$EPOCHREALTIME
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON "${launcher[@]}" >/dev/null
cmake --build build -j"$(nproc)"
build_time=$(seconds_since "$start")

start=$EPOCHREALTIME
if ! wait "$image_job"; then
  cat build/wine-vm-image.log >&2
  echo "test.sh: building the judge's virtual machine image failed" >&2
  exit 1
fi
image_wait=$(seconds_since "$start")

start=$EPOCHREALTIME
ctest --test-dir build --output-on-failure -j"$(nproc)"
test_time=$(seconds_since "$start")
# The Win32 judge's times: image build (first run on a machine), boot, each program under Wine.
cat build/tests/wine/judge/summary.txt 2>/dev/null || true
echo
echo "== times =="
echo "packages:         $install_time"
echo "build:            $build_time (configure and compile; the image is made meanwhile)"
echo "image, left over: $image_wait"
grep -h "image ready" build/wine-vm-image.log || true
echo "tests:            $test_time"
