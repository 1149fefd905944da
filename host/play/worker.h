// Runs a one-gauge command in a worker process, so that whatever the emulator
// does (a crash inside it, memory without end) ends the worker and never the
// command: the parent reports it as one line and exits 1.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "machine/worker_memory.h"

namespace gaugehost {

struct WorkerLimits {
  uint64_t resident_bytes = worker_memory::resident_cap;
  uint64_t address_space_bytes = worker_memory::address_space_cap;
  // Test aid: the worker dies of SIGSEGV when it starts calling this routine
  // (empty: never).
  std::string die_at;
  // How long the worker may run as a whole; zero: as long as it takes.
  std::chrono::milliseconds time_limit{0};
};

// How a worker ended, beyond its status.
struct WorkerEnd {
  bool timed_out = false;  // ended for running past limits.time_limit
  std::string routine;     // what it was running when it was ended or died
};

// Runs `body` in a forked worker that inherits stdout and stderr and returns
// its exit status. A worker ended by a signal, over its memory or past its
// time limit gives one line on `err` naming `file` and the routine the worker
// was running, and 1; `end`, when given, says which.
int run_in_worker(const std::string& file, const WorkerLimits& limits, const std::function<int()>& body,
                  std::ostream& err, WorkerEnd* end = nullptr);

}  // namespace gaugehost
