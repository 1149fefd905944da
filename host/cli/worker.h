// Runs a one-gauge command in a worker process, so that whatever the emulator
// does (a crash inside it, memory without end) ends the worker and never the
// command: the parent reports it as one line and exits 1.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace gaugehost {

struct WorkerLimits {
  // The most memory the worker may hold resident; above it the parent ends it.
  uint64_t resident_bytes = uint64_t(400) << 20;
  // The most address space the worker may reserve. The emulator reserves
  // about 1 GiB for translated code at start, most of it never touched, so
  // this leaves room for about 450 MiB of real allocations.
  uint64_t address_space_bytes = uint64_t(1536) << 20;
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
