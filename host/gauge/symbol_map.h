// A module's symbol map, read from FILE.gau.symbols beside the module when the
// build left one there: each function's address at the preferred base and its
// name. With it every fault names the function it happened in
// ("handler of area 7 (adf_knob_up+0x12) at 0x10001012") and `info` names
// each routine a record points to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gaugehost {

struct SymbolMap {
  uint32_t base = 0;      // the preferred base the addresses are at
  uint32_t code_end = 0;  // the first address past the last function
  std::vector<std::pair<uint32_t, std::string>> functions;  // by address

  // "name+0x12" (or "name" at its first byte) for an address at the
  // preferred base inside a function; empty outside every function.
  std::string name_of(uint32_t preferred_address) const;
};

// The map beside `module_path`, or nothing when there is none. A map that
// cannot be read throws LoadError naming the file and line.
std::optional<SymbolMap> read_symbol_map_beside(const std::string& module_path);

}  // namespace gaugehost
