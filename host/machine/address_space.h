// The machine's record of what it has mapped into the emulator, with names,
// so that faults can say where an address lies and host functions writing on
// the guest's behalf can honour page protections (the emulator's own memory
// writes ignore them).
//
// Every area is backed by memory this record owns and hands to the emulator,
// so the host reads and writes guest memory with a plain copy where that is
// safe: everywhere for reads, and for writes wherever the guest cannot execute
// (a page the guest may run holds translated code, which only the emulator's
// own write path keeps in step).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

namespace gaugehost {

class AddressSpace {
 public:
  struct Area {
    uint32_t begin = 0;
    uint64_t end = 0;  // exclusive
    uint32_t access = 0;
    std::string name;  // "module section .rdata", "stack", ...
    uint8_t* bytes = nullptr;  // the memory behind the area
  };

  AddressSpace() = default;
  ~AddressSpace();  // after the emulator that used the areas is closed
  AddressSpace(const AddressSpace&) = delete;
  AddressSpace& operator=(const AddressSpace&) = delete;

  void attach(uc_engine* uc) { uc_ = uc; }

  // Maps [begin, begin + size) with the given access; throws std::runtime_error
  // when the emulator refuses or there is no memory for it.
  void map(uint32_t begin, uint32_t size, uint32_t access, std::string name);

  // Unmaps [begin, begin + size), which must be whole areas, and frees their memory.
  void unmap(uint32_t begin, uint32_t size);

  const Area* find(uint32_t address) const;

  // Gives [begin, begin + size), which must be mapped, the access `access`,
  // splitting areas at its ends (each part keeps its name and its memory).
  void protect(uint32_t begin, uint32_t size, uint32_t access);

  // True when all of [address, address + length) is mapped with `access`;
  // otherwise false, with the first address that is not in *first_bad.
  bool allows(uint32_t address, uint32_t length, uint32_t access, uint32_t* first_bad) const;

  // The host's view of [address, address + length) when one area holds all
  // of it, else null. writable_view() also answers null for an area the guest
  // may execute.
  uint8_t* view(uint32_t address, uint32_t length) const;
  uint8_t* writable_view(uint32_t address, uint32_t length) const;

  // " (module section .rdata)", " (null area)" and the like, or "" when the
  // address belongs to nothing the machine knows.
  std::string where(uint32_t address) const;

 private:
  uc_engine* uc_ = nullptr;
  std::vector<Area> areas_;  // sorted by begin, never overlapping
  mutable const Area* last_ = nullptr;  // the area the last lookup found
};

}  // namespace gaugehost
