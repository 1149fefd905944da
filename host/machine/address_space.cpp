#include "machine/address_space.h"

#include <sys/mman.h>

#include <algorithm>
#include <stdexcept>

#include "machine/access.h"
#include "machine/hex.h"
#include "machine/memory_layout.h"

namespace gaugehost {

AddressSpace::~AddressSpace() {
  for (const Area& area : areas_) munmap(area.bytes, size_t(area.end - area.begin));
}

void AddressSpace::map(uint32_t begin, uint32_t size, uint32_t access, std::string name) {
  // Zeroed pages, taken from the system only as they are touched.
  void* bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (bytes == MAP_FAILED) throw std::runtime_error("no memory to map " + name + " at " + hex32(begin));
  uc_err err = uc_mem_map_ptr(uc_, begin, size, access, bytes);
  // The area is not recorded yet, so the destructor would never release this memory.
  if (err != UC_ERR_OK) {
    munmap(bytes, size);
    throw std::runtime_error("cannot map " + name + " at " + hex32(begin) + ": " + uc_strerror(err));
  }
  Area area{.begin = begin,
            .end = uint64_t(begin) + size,
            .access = access,
            .name = std::move(name),
            .bytes = static_cast<uint8_t*>(bytes)};
  auto at = std::upper_bound(areas_.begin(), areas_.end(), begin,
                             [](uint32_t address, const Area& a) { return address < a.begin; });
  areas_.insert(at, std::move(area));
  // The insert may move the vector's elements, which would leave the cached pointer dangling.
  last_ = nullptr;
}

void AddressSpace::unmap(uint32_t begin, uint32_t size) {
  const uint64_t end = uint64_t(begin) + size;
  auto first = std::lower_bound(areas_.begin(), areas_.end(), begin,
                                [](const Area& a, uint32_t address) { return a.begin < address; });
  auto last = first;
  uint64_t at = begin;
  while (last != areas_.end() && last->begin == at && last->end <= end) at = (last++)->end;
  if (first == last || at != end) throw std::logic_error("unmap of " + hex32(begin) + " does not cover whole areas");
  uc_mem_unmap(uc_, begin, size);
  for (auto area = first; area != last; ++area) munmap(area->bytes, size_t(area->end - area->begin));
  areas_.erase(first, last);
  last_ = nullptr;
}

void AddressSpace::protect(uint32_t begin, uint32_t size, uint32_t access) {
  const uint64_t end = uint64_t(begin) + size;
  // Split at both ends, so that whole areas lie inside the range.
  for (uint64_t cut : {uint64_t(begin), end}) {
    for (size_t i = 0; i < areas_.size(); ++i) {
      Area& area = areas_[i];
      if (cut <= area.begin || cut >= area.end) continue;
      Area upper = area;
      upper.begin = uint32_t(cut);
      upper.bytes = area.bytes + (cut - area.begin);
      area.end = cut;
      areas_.insert(areas_.begin() + i + 1, std::move(upper));
      break;
    }
  }
  for (Area& area : areas_)
    if (area.begin >= begin && area.end <= end) area.access = access;
  uc_mem_protect(uc_, begin, size, access);
  last_ = nullptr;
}

const AddressSpace::Area* AddressSpace::find(uint32_t address) const {
  if (last_ && address >= last_->begin && address < last_->end) return last_;
  auto after = std::upper_bound(areas_.begin(), areas_.end(), address,
                                [](uint32_t a, const Area& area) { return a < area.begin; });
  // The only candidate is the last area that begins at or below the address. With areas
  // 0x1000-0x2000 and 0x5000-0x6000, 0x3000 picks the first and fails its end check.
  if (after == areas_.begin()) return nullptr;
  const Area& area = *(after - 1);
  if (address >= area.end) return nullptr;
  last_ = &area;
  return &area;
}

bool AddressSpace::allows(uint32_t address, uint32_t length, uint32_t access, uint32_t* first_bad) const {
  uint64_t at = address;
  const uint64_t end = uint64_t(address) + length;
  // Goes area by area, so a range may cross adjoining areas that each grant all requested bits. A
  // zero length passes and leaves *first_bad untouched.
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

uint8_t* AddressSpace::view(uint32_t address, uint32_t length) const {
  const Area* area = find(address);
  // Neighbouring areas have separate host mappings, so one pointer cannot span them.
  if (!area || uint64_t(address) + length > area->end) return nullptr;
  return area->bytes + (address - area->begin);
}

uint8_t* AddressSpace::writable_view(uint32_t address, uint32_t length) const {
  const Area* area = find(address);
  if (!area || (area->access & access_execute) || uint64_t(address) + length > area->end) return nullptr;
  return area->bytes + (address - area->begin);
}

std::string AddressSpace::where(uint32_t address) const {
  if (const Area* area = find(address)) return " (" + area->name + ")";
  for (const layout::Reserved& reserved : layout::reserved_areas)
    if (address >= reserved.begin && address < reserved.end)
      return " (" + std::string(reserved.name) + (*reserved.hint ? std::string(", ") + reserved.hint : "") + ")";
  return "";
}

}  // namespace gaugehost
