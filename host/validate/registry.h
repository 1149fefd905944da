// The registry of checks: each with the name --only takes, a line saying
// what it does, its time limit at a level, and the function that runs it.
// Adding a check is adding one entry; the runner, the report, the JSON and
// the JUnit report come with it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "validate/context.h"
#include "validate/verdict.h"

namespace gaugehost::validate {

struct Check {
  const char* name;
  const char* does;  // what it does, in a few words
  // How long it may run at a level, its worker as a whole; past it the
  // check fails. Far above what a sound gauge takes on a busy machine:
  // only a gauge that keeps every call just within its limits reaches it.
  std::chrono::seconds (*time_limit)(int level);
  Verdict (*run)(const Context&);
  // Runs in the command's own process and only when asked for (--judge).
  bool on_request = false;
};

// Every check, in the order they run.
const std::vector<Check>& checks();

}  // namespace gaugehost::validate
