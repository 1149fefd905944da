// The heaps a process's modules allocate from: HeapCreate's heaps, the
// process heap and the C runtime's (malloc), as the rows use them. Two kinds
// share this face:
//  - Windows' own (windows_heaps): blocks that are freed and reused, 8-byte
//    aligned as Windows gives them on a 32-bit system, over the machine's
//    heap area. The block list is kept on the host's side, so a module that
//    writes past a block corrupts its neighbour's bytes but never the heap's
//    own records, and nothing faults where Windows would not.
//  - the verifying heap (verifying_heaps, verifying_heap.cpp), which
//    validate's heap and resources checks and `run --verify-heap` use: every
//    block on pages of its own, its end against a page that is never
//    mapped, freed blocks unmapped for as long as the area allows, so that
//    an overrun or a use after free faults at the instruction, and a double
//    free or a free of a pointer that is no block stops the run naming it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace gaugehost::windows {

class Heaps {
 public:
  explicit Heaps(Machine& machine) : machine_(machine) {}
  virtual ~Heaps() = default;
  Heaps(const Heaps&) = delete;
  Heaps& operator=(const Heaps&) = delete;

  // A new heap's handle (an address in host memory, as Windows' handles are
  // addresses); the process heap is made at the first process_heap().
  uint32_t create();
  uint32_t process_heap();
  bool is_heap(uint32_t handle) const;
  bool destroy(uint32_t handle);  // frees every block; the process heap cannot be destroyed

  // 0 when the heap area is spent or the size is absurd.
  virtual uint32_t allocate(uint32_t heap, uint32_t size, bool zero) = 0;
  // The block moved or grown in place; 0 on failure, the old block kept.
  virtual uint32_t reallocate(uint32_t heap, uint32_t block, uint32_t size, bool zero, bool in_place_only) = 0;
  virtual bool free(uint32_t heap, uint32_t block) = 0;
  virtual std::optional<uint32_t> size_of(uint32_t heap, uint32_t block) const = 0;
  // `pointer`, handed to free, realloc or their kin, is no live block of
  // `heap`, so the call fails (or, for msvcrt's free, is let go) as under
  // Windows. The verifying heap stops the run there instead, naming what the
  // pointer is: a block freed already, a block of another heap, a place
  // inside a block, or no block at all (GuestFault).
  virtual void refused(uint32_t heap, uint32_t pointer) const {
    (void)heap;
    (void)pointer;
  }
  // What `address` is to the heap, for a fault there ("1 byte past the end
  // of a heap block of 36 bytes, ..."); "" when it has nothing to say.
  virtual std::string describe(uint32_t address) const {
    (void)address;
    return "";
  }

  // The blocks alive, oldest first; `allocated` says where (the verifying
  // heap's: "by malloc at 0x10001234 in module_init"), `site` is the return
  // address of that call (0 when the host allocated it).
  struct Block {
    uint32_t address = 0, size = 0, heap = 0;
    std::string allocated;
    uint32_t site = 0;
    uint64_t number = 0;  // 1 for the first block the heaps gave out, and so on
  };
  virtual std::vector<Block> live() const = 0;
  // Blocks given out so far, freed or not: the number of the last.
  virtual uint64_t given_out() const = 0;

 protected:
  // HeapDestroy's work: every block of `heap` freed.
  virtual void free_all(uint32_t heap) = 0;
  Machine& machine_;

 private:
  uint32_t process_heap_ = 0;
  std::map<uint32_t, bool> heaps_;  // handle -> can be destroyed
};

std::unique_ptr<Heaps> windows_heaps(Machine& machine);
std::unique_ptr<Heaps> verifying_heaps(Machine& machine);

}  // namespace gaugehost::windows
