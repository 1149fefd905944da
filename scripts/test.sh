#!/usr/bin/env bash
# Builds everything and runs every test suite (module files, loader, emulator,
# renderer, art, module behaviour in gaugehost, scenarios, release archive,
# fuzzing, browser, and the modules under Wine in a virtual machine), then the
# host's suites again built with AddressSanitizer and UBSan (build-sanitize).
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

# The host and its test suites again with AddressSanitizer and UBSan, in a
# folder of their own, on the modules and fixtures the build above made
# (tests/CMakeLists.txt lists the suites it leaves out, and why). Any memory
# error or undefined behaviour fails the test that reached it.
sanitize_start=$SECONDS
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DZARN_SANITIZE=ON \
  -DZARN_CROSS_FROM="$PWD/build/cross" "${launcher[@]}" >/dev/null
cmake --build build-sanitize -j"$(nproc)"
# handle_segv=0: a worker that dies of a signal (the crash tests make one)
# must die of it, as it does outside the sanitizer build, not be reported and
# exit. allocator_may_return_null=1: an allocation past the worker's memory
# throws std::bad_alloc, which the worker reports, as it does outside.
# A small quarantine keeps the workers' memory near what it is outside.
ASAN_OPTIONS=handle_segv=0:allocator_may_return_null=1:quarantine_size_mb=16:detect_leaks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)"
echo "sanitizer build and tests: $((SECONDS - sanitize_start)) s"
