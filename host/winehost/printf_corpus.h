// winehost's side of the msvcrt printf corpus (host/generate/printf_cases.h):
// each case through msvcrt's own function under Windows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace winehost {

// Runs `count` cases of the corpus made from `seed` and prints one result
// line for each on stdout; a case that faults prints its fault line.
int play_printf(uint64_t seed, size_t count);

}  // namespace winehost
