#include "machine/address_space.h"

#include <algorithm>
#include <stdexcept>

#include "machine/hex.h"
#include "machine/memory_layout.h"

namespace gaugehost {

void AddressSpace::map(uint32_t begin, uint32_t size, uint32_t access, std::string name) {
  uc_err err = uc_mem_map(uc_, begin, size, access);
  if (err != UC_ERR_OK)
    throw std::runtime_error("cannot map " + name + " at " + hex32(begin) + ": " + uc_strerror(err));
  Area area{.begin = begin, .end = uint64_t(begin) + size, .access = access, .name = std::move(name)};
  auto at = std::upper_bound(areas_.begin(), areas_.end(), begin,
                             [](uint32_t address, const Area& a) { return address < a.begin; });
  areas_.insert(at, std::move(area));
}

const AddressSpace::Area* AddressSpace::find(uint32_t address) const {
  auto after = std::upper_bound(areas_.begin(), areas_.end(), address,
                                [](uint32_t a, const Area& area) { return a < area.begin; });
  if (after == areas_.begin()) return nullptr;
  const Area& area = *(after - 1);
  return address < area.end ? &area : nullptr;
}

bool AddressSpace::allows(uint32_t address, uint32_t length, uint32_t access, uint32_t* first_bad) const {
  uint64_t at = address;
  const uint64_t end = uint64_t(address) + length;
  while (at < end) {
    const Area* area = find(uint32_t(at));
    if (!area || (area->access & access) != access) {
      *first_bad = uint32_t(at);
      return false;
    }
    at = area->end;
  }
  return true;
}

std::string AddressSpace::where(uint32_t address) const {
  if (const Area* area = find(address)) return " (" + area->name + ")";
  for (const layout::Reserved& reserved : layout::reserved_areas)
    if (address >= reserved.begin && address < reserved.end)
      return " (" + std::string(reserved.name) + (*reserved.hint ? std::string(", ") + reserved.hint : "") + ")";
  return "";
}

}  // namespace gaugehost
