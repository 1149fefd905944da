// How much memory a worker process running the emulator may hold, and how the
// parent reads what a worker holds. Shared by the one-gauge commands' worker
// and by the live page's per-gauge workers, so both hold the same line.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>

namespace gaugehost::worker_memory {

// The most memory a worker may hold resident; above it the parent ends it.
// A sound run holds about 12 MiB, the radio drawn at --scale 16 about 105 MiB.
constexpr uint64_t resident_cap = uint64_t(400) << 20;

// The most address space a worker may reserve. The emulator reserves about
// 1 GiB for translated code at start, most of it never touched, so this
// leaves room for about 450 MiB of real allocations. AddressSanitizer
// reserves terabytes for its shadow memory before main, so the sanitizer
// build cannot hold a worker to any such cap and leaves it off (the resident
// cap still holds there).
// A validate worker holds two loaded copies of the module (at two bases),
// each with the emulator's reservation for translated code.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t address_space_cap = RLIM_INFINITY;
constexpr uint64_t two_modules_address_space_cap = RLIM_INFINITY;
#else
constexpr uint64_t address_space_cap = uint64_t(1536) << 20;
constexpr uint64_t two_modules_address_space_cap = uint64_t(4) << 30;
#endif

// The address-space limit for a worker that holds `held` bytes and may
// reserve `allowance` more: RLIM_INFINITY (no limit) when the allowance is
// RLIM_INFINITY or the sum would not fit, never a sum that wrapped round.
rlim_t address_space_limit(uint64_t held, uint64_t allowance);

// Address space and resident bytes of a live process (zeros when they cannot
// be read).
struct ProcessBytes {
  uint64_t size = 0, resident = 0;
};
ProcessBytes process_bytes(pid_t pid);

}  // namespace gaugehost::worker_memory
