// Windows heaps over the machine's heap area: HeapCreate's heaps and the
// process heap, blocks that are freed and reused. The block list is kept on
// the host's side, so a module that writes past a block corrupts its
// neighbour's bytes but never the heap's own records. Blocks are 8-byte
// aligned, as Windows gives them on a 32-bit system.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "machine/machine.h"

namespace gaugehost::windows {

class Heaps {
 public:
  explicit Heaps(Machine& machine) : machine_(machine) {}

  // A new heap's handle (an address in host memory, as Windows' handles are
  // addresses); the process heap is made at the first process_heap().
  uint32_t create();
  uint32_t process_heap();
  bool is_heap(uint32_t handle) const;
  bool destroy(uint32_t handle);  // frees every block; the process heap cannot be destroyed

  // 0 when the heap area is spent or the size is absurd.
  uint32_t allocate(uint32_t heap, uint32_t size, bool zero);
  // The block moved or grown in place; 0 on failure, the old block kept.
  uint32_t reallocate(uint32_t heap, uint32_t block, uint32_t size, bool zero, bool in_place_only);
  bool free(uint32_t heap, uint32_t block);
  std::optional<uint32_t> size_of(uint32_t heap, uint32_t block) const;
  // The heap a block belongs to, when `block` starts one.
  std::optional<uint32_t> heap_of(uint32_t block) const;

  // Blocks and bytes alive, over all heaps.
  size_t blocks() const { return used_.size(); }

 private:
  struct Block {
    uint32_t size;      // as asked
    uint32_t capacity;  // as held, a multiple of 8
    uint32_t heap;
  };
  uint32_t take(uint32_t capacity);  // from the free list or new pages
  void give_back(uint32_t address, uint32_t capacity);

  Machine& machine_;
  uint32_t process_heap_ = 0;
  std::map<uint32_t, bool> heaps_;     // handle -> can be destroyed
  std::map<uint32_t, Block> used_;     // address -> block
  std::map<uint32_t, uint32_t> free_;  // address -> capacity, neighbours merged
};

}  // namespace gaugehost::windows
