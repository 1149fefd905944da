// Host functions standing in for USER32.dll, the part of it gauge modules use.
#pragma once

#include "machine/machine.h"

namespace gaugehost {

// Provides USER32.dll!wsprintfA (cdecl, variadic: buffer, format, values...).
// Call before Machine::load().
void provide_user32(Machine& machine);
// The handler behind it, for the host's table of Windows functions.
uint32_t wsprintf_a(Machine& machine, const StackArgs& args);

}  // namespace gaugehost
