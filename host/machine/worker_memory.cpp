/*
 * Computes a saturating address-space limit, and reads a process's memory use from the first two
 * fields of Linux's statm, which count pages.
 */
#include "machine/worker_memory.h"

#include <unistd.h>

#include <cstdio>

namespace gaugehost::worker_memory {

rlim_t address_space_limit(uint64_t held, uint64_t allowance) {
  // The subtraction cannot wrap, because the first test has already ruled out a larger allowance.
  if (allowance >= RLIM_INFINITY || held >= RLIM_INFINITY - allowance) return RLIM_INFINITY;
  return rlim_t(held + allowance);
}

ProcessBytes process_bytes(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/statm", int(pid));
  FILE* statm = std::fopen(path, "r");
  if (!statm) return {};
  unsigned long long size = 0, resident = 0;
  const int read = std::fscanf(statm, "%llu %llu", &size, &resident);
  std::fclose(statm);
  const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  return read == 2 ? ProcessBytes{size * page, resident * page} : ProcessBytes{};
}

}  // namespace gaugehost::worker_memory
