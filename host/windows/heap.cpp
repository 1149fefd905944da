// Heap handles, shared by both kinds of heap, and Windows' own heap: blocks
// freed and reused from a free list over the machine's heap area.
#include "windows/heap.h"

#include <algorithm>
#include <vector>

namespace gaugehost::windows {

// The handle is the address of 16 bytes taken from the machine, so no two heaps share one. The
// stored true marks a heap that destroy may remove.
uint32_t Heaps::create() {
  const uint32_t handle = machine_.allocate(16, false);
  heaps_[handle] = true;
  return handle;
}

// Made once and remembered; the stored false is what makes destroy refuse it.
uint32_t Heaps::process_heap() {
  if (!process_heap_) {
    process_heap_ = machine_.allocate(16, false);
    heaps_[process_heap_] = false;
  }
  return process_heap_;
}

bool Heaps::is_heap(uint32_t handle) const { return heaps_.contains(handle); }

// An unknown handle and the process heap both answer false and change nothing. Blocks are freed
// before the handle is forgotten.
bool Heaps::destroy(uint32_t handle) {
  auto heap = heaps_.find(handle);
  if (heap == heaps_.end() || !heap->second) return false;
  free_all(handle);
  heaps_.erase(heap);
  return true;
}

namespace {

constexpr uint32_t kGranularity = 8;
constexpr uint32_t kLargest = 0x7ffdefff;  // what Windows refuses at once, beyond any heap
constexpr uint32_t kGrowth = 0x10000;      // new pages are taken at least this many at a time

// Rounds up to a multiple of 8, with 8 as the least: 13 gives 20 & ~7 = 16, and 0 gives 8, so even
// an empty block has an address of its own. Callers refuse sizes over kLargest first, which keeps
// the addition from wrapping.
uint32_t capacity_for(uint32_t size) { return std::max<uint32_t>(kGranularity, (size + kGranularity - 1) & ~(kGranularity - 1)); }

class WindowsHeaps final : public Heaps {
 public:
  using Heaps::Heaps;

  uint32_t allocate(uint32_t heap, uint32_t size, bool zero) override;
  uint32_t reallocate(uint32_t heap, uint32_t block, uint32_t size, bool zero, bool in_place_only) override;
  bool free(uint32_t heap, uint32_t block) override;
  std::optional<uint32_t> size_of(uint32_t heap, uint32_t block) const override;
  std::vector<Block> live() const override;
  uint64_t given_out() const override { return allocated_; }

 private:
  void free_all(uint32_t heap) override;

  struct Held {
    uint32_t size;      // as asked
    uint32_t capacity;  // as held, a multiple of 8
    uint32_t heap;
    uint64_t number;    // in the order allocated
  };
  uint32_t take(uint32_t capacity);  // from the free list or new pages
  void give_back(uint32_t address, uint32_t capacity);

  std::map<uint32_t, Held> used_;      // address -> block
  std::map<uint32_t, uint32_t> free_;  // address -> capacity, neighbours merged
  uint64_t allocated_ = 0;
};

// The blocks are gathered first because erasing from used_ while walking it would invalidate the
// loop's iterator.
void WindowsHeaps::free_all(uint32_t heap) {
  std::vector<std::pair<uint32_t, uint32_t>> blocks;
  for (const auto& [address, block] : used_)
    if (block.heap == heap) blocks.emplace_back(address, block.capacity);
  for (const auto& [address, capacity] : blocks) {
    used_.erase(address);
    give_back(address, capacity);
  }
}

// Takes the first free range, by address, that is large enough and leaves its rest free: 24 bytes
// out of a range of 40 leave 16 at address + 24. With none large enough it asks for at least 64
// KiB more, and 24 bytes then leave 65512 free. Returns 0 when the machine has no pages left.
uint32_t WindowsHeaps::take(uint32_t capacity) {
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second < capacity) continue;
    const uint32_t address = it->first, left = it->second - capacity;
    free_.erase(it);
    if (left) free_[address + capacity] = left;
    return address;
  }
  const uint32_t pages = std::max(capacity, kGrowth);
  uint32_t fresh;
  try {
    fresh = machine_.allocate_heap_pages(pages);
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (pages > capacity) give_back(fresh + capacity, pages - capacity);
  return fresh;
}

// Joins the range with the free one after it, then with the one before. With 16 bytes free at
// 0x100 and at 0x120, giving back 16 at 0x110 leaves a single range of 48 at 0x100. Without the
// joining, large requests would fail to fit in space that is free but split.
void WindowsHeaps::give_back(uint32_t address, uint32_t capacity) {
  auto [at, fresh] = free_.emplace(address, capacity);
  if (!fresh) return;
  if (auto next = std::next(at); next != free_.end() && address + capacity == next->first) {
    at->second += next->second;
    free_.erase(next);
  }
  if (at != free_.begin()) {
    auto before = std::prev(at);
    if (before->first + before->second == address) {
      before->second += at->second;
      free_.erase(at);
    }
  }
}

uint32_t WindowsHeaps::allocate(uint32_t heap, uint32_t size, bool zero) {
  if (!is_heap(heap) || size > kLargest) return 0;
  const uint32_t capacity = capacity_for(size);
  const uint32_t address = take(capacity);
  if (!address) return 0;
  // The number goes up only for a block really given out, so given_out() is also the number of the
  // newest one.
  used_[address] = {.size = size, .capacity = capacity, .heap = heap, .number = ++allocated_};
  if (zero) machine_.write(address, std::vector<uint8_t>(capacity, 0));
  return address;
}

// Tries to stay in place, then to grow into the free range behind, then to move. A block that
// stays keeps its number, while a moved one gets a new number from allocate.
uint32_t WindowsHeaps::reallocate(uint32_t heap, uint32_t block, uint32_t size, bool zero, bool in_place_only) {
  auto it = used_.find(block);
  if (it == used_.end() || it->second.heap != heap || size > kLargest) return 0;
  Held& old = it->second;
  const uint32_t capacity = capacity_for(size);
  // From 13 to 15 bytes both capacities are 16, so only the 2 new bytes are zeroed on request.
  // From 40 to 20 the capacity falls to 24 and the last 16 bytes go back to the free list.
  if (capacity <= old.capacity) {
    if (zero && size > old.size) machine_.write(block + old.size, std::vector<uint8_t>(size - old.size, 0));
    if (capacity < old.capacity) give_back(block + capacity, old.capacity - capacity);
    old.size = size;
    old.capacity = capacity;
    return block;
  }
  // Grow in place into a free neighbour, else move.
  auto next = free_.find(block + old.capacity);
  // A block of 16 with 32 free behind it can become 40: it takes 24 of them and leaves 8 free at
  // block + 40.
  if (next != free_.end() && old.capacity + next->second >= capacity) {
    const uint32_t extra = capacity - old.capacity, left = next->second - extra;
    free_.erase(next);
    if (left) free_[block + capacity] = left;
    if (zero) machine_.write(block + old.size, std::vector<uint8_t>(size - old.size, 0));
    old.size = size;
    old.capacity = capacity;
    return block;
  }
  if (in_place_only) return 0;
  // The new block is taken before the old one is released, so a failure leaves the old block and
  // its bytes as they were.
  const uint32_t moved = allocate(heap, size, zero);
  if (!moved) return 0;
  const Held kept = used_.at(block);
  // Only the size asked for is copied. It fits, because a move happens only when the new capacity
  // is larger than the old.
  std::vector<uint8_t> bytes(kept.size);
  machine_.read(block, bytes);
  machine_.write(moved, bytes);
  used_.erase(block);
  give_back(block, kept.capacity);
  return moved;
}

// The block must belong to the heap named: an unknown address, a block freed already or one of
// another heap gives false and changes nothing.
bool WindowsHeaps::free(uint32_t heap, uint32_t block) {
  auto it = used_.find(block);
  if (it == used_.end() || it->second.heap != heap) return false;
  const uint32_t capacity = it->second.capacity;
  used_.erase(it);
  give_back(block, capacity);
  return true;
}

std::optional<uint32_t> WindowsHeaps::size_of(uint32_t heap, uint32_t block) const {
  auto it = used_.find(block);
  if (it == used_.end() || it->second.heap != heap) return std::nullopt;
  return it->second.size;
}

std::vector<Heaps::Block> WindowsHeaps::live() const {
  std::vector<Block> blocks;
  for (const auto& [address, held] : used_)
    blocks.push_back({.address = address, .size = held.size, .heap = held.heap, .allocated = "", .site = 0,
                      .number = held.number});
  // The map is in address order, and reuse of freed addresses makes that differ from the order of
  // allocation.
  std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.number < b.number; });
  return blocks;
}

}  // namespace

std::unique_ptr<Heaps> windows_heaps(Machine& machine) { return std::make_unique<WindowsHeaps>(machine); }

}  // namespace gaugehost::windows
