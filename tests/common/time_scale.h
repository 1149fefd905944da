// Deadlines that stand for "promptly" (a reply, a worker's start, a process
// ending after a signal), scaled for the build: far longer than a sound build
// needs on a busy two-core machine, so that only a broken build reaches one.
// The sanitizer build runs the host several times slower, so each goes
// through promptly(), which multiplies it by the build's ZARN_TEST_TIME_SCALE
// (tests/CMakeLists.txt: 1, and 5 in the sanitizer build;
// -DZARN_TEST_TIME_SCALE=N configures a slower machine still).
#pragma once

#include <chrono>

#ifndef ZARN_TEST_TIME_SCALE
#error "tests/CMakeLists.txt defines ZARN_TEST_TIME_SCALE for every target under tests/"
#endif

namespace gaugehost::testing {

constexpr int kTimeScale = ZARN_TEST_TIME_SCALE;
static_assert(kTimeScale >= 1, "ZARN_TEST_TIME_SCALE is a whole factor of 1 or more");

// A deadline for something that comes promptly, scaled for this build.
constexpr std::chrono::milliseconds promptly(std::chrono::milliseconds limit) { return limit * kTimeScale; }

// The deadline of a wait that names none: a sound build needs a small part of it.
constexpr std::chrono::milliseconds kPromptly = promptly(std::chrono::seconds(30));

}  // namespace gaugehost::testing
