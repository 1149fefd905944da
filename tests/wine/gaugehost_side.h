// The judge's gaugehost side: the same sessions, wsprintfA cases and fault
// cases that winehost runs under Wine, played in gaugehost's emulated CPU
// through the same code the gaugehost command uses.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "compare.h"
#include "generate/random_session.h"

namespace judge {

// What the session generator must know of a module: its background's size,
// its child mouse areas (read from the module at install) and the host
// variables its declaration names. With `dlls_beside_gauge` the DLLs it
// needs are loaded from its folder (--dlls-beside-gauge), as below.
gaugehost::generate::PanelFacts panel_facts(const std::string& module, bool dlls_beside_gauge);

// Plays every session of `sessions` ("# session SEED" starts each) on a gauge
// opened afresh, loaded at `base` (0: the preferred one), to its unload, and
// writes each session's marker line and its transcript; a session that stops
// early ends with a line "! " and why.
void play_sessions(const std::string& module, const std::string& sessions, uint32_t base, bool dlls_beside_gauge,
                   std::ostream& out);

// Runs `count` cases of the wsprintfA corpus made from `seed` through
// gaugehost's wsprintfA, called by module code in the emulated CPU, and
// writes one result line per case.
void play_wsprintf(uint64_t seed, size_t count, std::ostream& out);

// Runs `count` cases of the msvcrt printf corpus made from `seed` through
// gaugehost's msvcrt rows, called by module code in the emulated CPU, and
// writes one result line per case.
void play_printf(uint64_t seed, size_t count, std::ostream& out);

// Opens the module and runs a scenario, then unloads it, and says how it
// ended, as the judge compares it (see FaultOutcome): a processor fault in
// module code, named by its kind and instruction; a host write the module's
// page protections refuse, named by the record and its address (whether at
// load or later); "no fault"; or "stopped: MESSAGE" for any other reason.
// `message` gets gaugehost's own line.
FaultOutcome fault_outcome(const std::string& module, const std::string& scenario, bool dlls_beside_gauge,
                           std::string& message);

// The kind of fault one of gaugehost's fault messages names, in the words
// winehost uses for Windows' exception codes; "" when it names none.
std::string fault_kind(const std::string& problem);

}  // namespace judge
