// Runs a one-gauge command in a worker process, so that whatever the emulator
// does (a crash inside it, memory without end) ends the worker and never the
// command: the parent reports it as one line and exits 1.
#pragma once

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
};

// Runs `body` in a forked worker that inherits stdout and stderr and returns
// its exit status. A worker ended by a signal, or over its memory, gives one
// line on `err` naming `file` and the routine the worker was running, and 1.
int run_in_worker(const std::string& file, const WorkerLimits& limits, const std::function<int()>& body,
                  std::ostream& err);

}  // namespace gaugehost
