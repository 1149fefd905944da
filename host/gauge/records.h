// What the host finds in a module's records: the element tree and the
// mouse-area list, read from guest memory by the session model both hosts
// share (model/element_records.h), and the checks gaugehost makes of its
// other records as it loads them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "model/element_records.h"
#include "model/module_memory.h"

namespace gaugehost {

using model::ElementInfo;
using model::MouseAreaInfo;

// The module's memory as the session model reads it: the emulated CPU's.
class MachineMemory : public model::ModuleMemory {
 public:
  explicit MachineMemory(Machine& machine) : machine_(machine) {}
  bool in_image(uint32_t address, uint32_t length) const override { return machine_.in_image(address, length); }
  uint32_t word(uint32_t address) const override { return machine_.read32(address); }
  void read(uint32_t address, std::span<uint8_t> bytes) const override { machine_.read(address, bytes); }
  void write(uint32_t address, std::span<const uint8_t> bytes) override { machine_.write(address, bytes); }

 private:
  Machine& machine_;
};

// Throws LoadError naming `what` unless [address, address + length) lies in
// the module image; answers the address.
uint32_t check_in_image(const Machine& machine, uint32_t address, uint32_t length, const std::string& what);

// The element tree behind the GaugeHeader (model::read_element_tree); throws
// LoadError for a tree it cannot use.
std::vector<ElementInfo> read_element_tree(Machine& machine, uint32_t header,
                                           const std::function<void(std::string)>& note);

// The mouse-area list the module hands to install_mouse_areas
// (model::read_mouse_areas); throws GuestFault naming what is wrong with it.
std::vector<MouseAreaInfo> read_mouse_areas(Machine& machine, uint32_t list);

}  // namespace gaugehost
