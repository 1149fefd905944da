// The module's memory as a host reaches it: gaugehost through the emulated
// CPU's guest memory, winehost in its own address space, where Windows'
// loader mapped the module. The session model both hosts share (the host
// variables' fill, the guarded text buffers, the reading of the records)
// works through this alone, so the two hosts cannot read or fill a record
// differently.
#pragma once

#include <cstdint>
#include <span>

namespace gaugehost::model {

class ModuleMemory {
 public:
  virtual ~ModuleMemory() = default;
  // Whether all of [address, address + length) lies inside the module's image.
  virtual bool in_image(uint32_t address, uint32_t length) const = 0;
  virtual uint32_t word(uint32_t address) const = 0;
  virtual void read(uint32_t address, std::span<uint8_t> bytes) const = 0;
  // A write into memory the host owns (a text buffer and its guards); the
  // host's writes into the module's records go through each host's own
  // record writer, which holds them to the module's page protections.
  virtual void write(uint32_t address, std::span<const uint8_t> bytes) = 0;
};

}  // namespace gaugehost::model
