// gaugehost's reading of the module's records: the session model's, over
// the emulated CPU, its problems thrown as gaugehost reports them.
#include "gauge/records.h"

#include "gauge/names.h"
#include "image/pe_image.h"

namespace gaugehost {

uint32_t check_in_image(const Machine& machine, uint32_t address, uint32_t length, const std::string& what) {
  if (!machine.in_image(address, length))
    throw LoadError(what + " at " + hex(address) + " lies outside the module image");
  return address;
}

std::vector<ElementInfo> read_element_tree(Machine& machine, uint32_t header,
                                           const std::function<void(std::string)>& note) {
  MachineMemory memory(machine);
  try {
    return model::read_element_tree(memory, header, note);
  } catch (const model::RecordError& e) {
    throw LoadError(e.what());
  }
}

std::vector<MouseAreaInfo> read_mouse_areas(Machine& machine, uint32_t list) {
  MachineMemory memory(machine);
  try {
    return model::read_mouse_areas(memory, list);
  } catch (const model::RecordError& e) {
    // Thrown from inside the install_mouse_areas service, which names itself.
    throw GuestFault("install_mouse_areas", e.address, e.what());
  }
}

}  // namespace gaugehost
