// The machine's record of what it has mapped into the emulator, with names,
// so that faults can say where an address lies and host functions writing on
// the guest's behalf can honour page protections (the emulator's own memory
// writes ignore them).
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
  };

  explicit AddressSpace(uc_engine* uc) : uc_(uc) {}

  // Maps [begin, begin + size) with the given access; throws std::runtime_error
  // when the emulator refuses.
  void map(uint32_t begin, uint32_t size, uint32_t access, std::string name);

  const Area* find(uint32_t address) const;

  // True when all of [address, address + length) is mapped with `access`;
  // otherwise false, with the first address that is not in *first_bad.
  bool allows(uint32_t address, uint32_t length, uint32_t access, uint32_t* first_bad) const;

  // " (module section .rdata)", " (null area)" and the like, or "" when the
  // address belongs to nothing the machine knows.
  std::string where(uint32_t address) const;

 private:
  uc_engine* uc_;
  std::vector<Area> areas_;  // sorted by begin, never overlapping
};

}  // namespace gaugehost
