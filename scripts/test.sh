#!/usr/bin/env bash
# Builds everything, and the host and its suites again with AddressSanitizer
# and UBSan (build-sanitize), then runs every test suite (module files,
# loader, emulator, renderer, art, module behaviour in gaugehost, scenarios,
# release archive, fuzzing, browser, and the modules under Wine in a virtual
# machine), then the sanitized suites.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds_since() { awk -v from="$1" -v to="$EPOCHREALTIME" 'BEGIN { printf "%.1f s", to - from }'; }

start=$EPOCHREALTIME
scripts/deps.sh test
install_time=$(seconds_since "$start")

# The judge's virtual machine image (built once per machine, minutes of
# downloads and one boot) is made while both builds below compile, and waited
# for before any test runs; if it cannot be made, this command fails.
mkdir -p build
scripts/wine-vm.sh image >build/wine-vm-image.log 2>&1 &
image_job=$!

start=$EPOCHREALTIME
scripts/configure.sh build -DBUILD_TESTING=ON
cmake --build build -j"$(nproc)"
build_time=$(seconds_since "$start")

# The host and its test suites again with AddressSanitizer and UBSan, in a
# folder of their own, on the modules and fixtures the build above made
# (tests/CMakeLists.txt lists the suites it leaves out, and why). Any memory
# error or undefined behaviour fails the test that reached it.
start=$EPOCHREALTIME
scripts/configure.sh build-sanitize -DBUILD_TESTING=ON -DZARN_SANITIZE=ON -DZARN_CROSS_FROM="$PWD/build/cross"
cmake --build build-sanitize -j"$(nproc)"
sanitize_build_time=$(seconds_since "$start")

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

start=$EPOCHREALTIME
# Each sanitized program carries its own sanitizer options
# (cmake/sanitizer_defaults.cpp), so ctest alone gives the same verdict.
ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)"
sanitize_test_time=$(seconds_since "$start")
echo
echo "== times =="
echo "packages:         $install_time"
echo "build:            $build_time (configure and compile; the image is made meanwhile)"
echo "sanitizer build:  $sanitize_build_time (build-sanitize: configure and compile; the image is made meanwhile)"
echo "image, left over: $image_wait"
grep -h "image ready" build/wine-vm-image.log || true
echo "tests:            $test_time"
echo "sanitizer tests:  $sanitize_test_time"
