// How a gauge module is loaded and called: where it goes, how the stack is
// aligned at every call, the limits of one call, and the host variables and
// events the gauge uses. The command line fills one; every command and the
// live page hand it to Gauge::open.
#pragma once

#include <cstdint>

#include <optional>
#include <string>

#include "gauge/declarations.h"
#include "gauge/symbol_map.h"
#include "machine/machine.h"

namespace gaugehost {

struct LoadOptions {
  uint32_t base = 0;             // 0: the module's preferred base
  unsigned stack_alignment = 0;  // ESP = 4k mod 16 at every call into the module
  uint16_t x87_control_word = kWindowsX87ControlWord;  // at every call into the module
  uint64_t instruction_budget = 2'000'000;  // per call into the module
  unsigned deadline_ms = 2000;              // per call into the module, host work included
  // The host variables and events the gauge uses. Gauge::open lays these over
  // the declaration file beside the module (they win).
  Declarations declarations;
  // The module's functions by address (FILE.gau.symbols; Gauge::open reads
  // it when it is there): faults and `info` name them.
  std::optional<SymbolMap> symbols;
  // The module's file (Gauge::open sets it): the process knows the module by
  // its file name.
  std::string module_path;
  // DLLs the module needs that are not Windows' own (a toolchain's runtime:
  // libstdc++-6.dll) are loaded from the module's own folder, as Windows
  // finds them in the folder of the program that loads it; without this,
  // such a module is refused.
  bool dlls_beside_gauge = false;
  // The verifying heap and resource checks in place of Windows' own heap
  // (windows/heap.h, windows/process.h): an overrun, a use after free, a
  // double free or a free of no block, a lock held across a return, and
  // heap blocks or TLS slots left after the unload each stop the run. Off,
  // as a real host would not fault on a one-byte overrun.
  bool verify_heap = false;
};

}  // namespace gaugehost
