// How a test waits: for the event it is about, never for a length of time,
// and never without end. Every wait has a deadline that stands for
// "promptly" (time_scale.h), and when it passes the test fails with one line
// saying what it waited for. Speed is measured by benchmarks, never asserted
// by a test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "time_scale.h"

namespace gaugehost::testing {

// Asks `ready` every few milliseconds until it answers true. Fails, naming
// `what`, when `limit` passes first. Use as ASSERT_TRUE(eventually(...)).
template <class Ready>
::testing::AssertionResult eventually(const std::string& what, Ready&& ready,
                                      std::chrono::milliseconds limit = kPromptly) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ready()) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= deadline)
      return ::testing::AssertionFailure() << "gave up after " << limit.count() << " ms waiting for " << what;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace gaugehost::testing
