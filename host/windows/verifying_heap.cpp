// The verifying heap: every block on pages of its own, its last byte the
// last before a page that is never mapped, so that reading or writing even
// one byte past it faults at the instruction that did it. A freed block's
// pages are unmapped and its address range is not handed out again until
// the heap area's fresh addresses run out (then the longest freed go first),
// so a use after free faults too. Every fault there names the block, where
// it was allocated and, once freed, where it was freed.
//
// A block ends exactly at its guard page, so it starts where its size puts
// it: a block of a whole number of some type (a struct, an array of
// doubles) starts on that type's alignment, as sizes are multiples of it; a
// block of odd bytes starts on an odd address, which x86 code reads and
// writes all the same. The bytes of its pages before the block (and after
// it, once realloc shrank it in place) hold a pattern that is checked when
// the block is freed: a write there is named then.
//
// New blocks not asked zeroed hold 0xC0 bytes, as a page heap fills them:
// a pointer read from memory the module never wrote points at no mapped page.
#include <algorithm>
#include <deque>
#include <vector>

#include "machine/hex.h"
#include "machine/memory_layout.h"
#include "windows/heap.h"
#include "windows/rows.h"

namespace gaugehost::windows {
namespace {

constexpr uint32_t kPage = layout::page_size;
constexpr uint32_t kHeapEnd = layout::heap_begin + layout::heap_size;
constexpr uint8_t kFreshByte = 0xC0;  // a new block's bytes
constexpr uint8_t kSlackByte = 0xD0;  // its pages' bytes outside it
constexpr uint32_t kLargestVerified = layout::heap_size - kPage;

std::string bytes_text(uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

class VerifyingHeaps final : public Heaps {
 public:
  using Heaps::Heaps;

  uint32_t allocate(uint32_t heap, uint32_t size, bool zero) override;
  uint32_t reallocate(uint32_t heap, uint32_t block, uint32_t size, bool zero, bool in_place_only) override;
  bool free(uint32_t heap, uint32_t block) override;
  std::optional<uint32_t> size_of(uint32_t heap, uint32_t block) const override;
  void refused(uint32_t heap, uint32_t pointer) const override;
  std::string describe(uint32_t address) const override;
  std::vector<Block> live() const override;
  uint64_t given_out() const override { return allocated_; }

 private:
  void free_all(uint32_t heap) override;

  struct Record {
    uint32_t range = 0;  // its first page
    uint32_t pages = 0;  // mapped; the page after them is the guard, never mapped
    uint32_t begin = 0, size = 0;
    uint32_t heap = 0;
    uint64_t number = 0;  // in the order allocated
    std::string allocated, freed;  // "by malloc at 0x... in module_init"; freed: "" while alive
    uint32_t site = 0;
    uint32_t end() const { return begin + size; }
    uint32_t mapped_end() const { return range + pages * kPage; }
  };

  // Where the module is in the host function that asked, in words.
  std::string call_site(uint32_t* site = nullptr) const;
  std::string block_text(const Record& r) const;
  // A range of `length` bytes of addresses: fresh ones first, then those of
  // the longest freed blocks. 0 when there are none.
  uint32_t take(uint32_t length);
  void release(Record& r, const std::string& how);  // unmaps a live block and puts it in quarantine
  void check_slack(const Record& r) const;
  const Record* live_block(uint32_t heap, uint32_t block) const;
  const Record* record_at(uint32_t address) const;  // the record whose pages or guard page hold it

  std::map<uint32_t, Record> records_;   // by range: live blocks and those in quarantine
  std::map<uint32_t, uint32_t> blocks_;  // live block's address -> its range
  std::deque<uint32_t> quarantine_;      // ranges of freed blocks, longest freed first
  std::map<uint32_t, uint32_t> reusable_;  // range -> length, neighbours merged
  uint32_t next_ = layout::heap_begin;
  uint64_t allocated_ = 0;
};

std::string VerifyingHeaps::call_site(uint32_t* site) const { return call_site_text(machine_, site); }

std::string VerifyingHeaps::block_text(const Record& r) const {
  std::string text = "heap block of " + bytes_text(r.size) + " at " + hex32(r.begin);
  if (!r.freed.empty()) text += ", freed " + r.freed + ";";
  return text + (r.freed.empty() ? "," : "") + " allocated " + r.allocated;
}

uint32_t VerifyingHeaps::take(uint32_t length) {
  if (uint64_t(next_) + length <= kHeapEnd) {
    const uint32_t range = next_;
    next_ += length;
    return range;
  }
  for (;;) {
    for (auto it = reusable_.begin(); it != reusable_.end(); ++it) {
      if (it->second < length) continue;
      const uint32_t range = it->first, left = it->second - length;
      reusable_.erase(it);
      if (left) reusable_[range + length] = left;
      return range;
    }
    if (quarantine_.empty()) return 0;
    // The longest freed block gives its addresses up: a use of it after
    // this no longer faults.
    auto oldest = records_.find(quarantine_.front());
    quarantine_.pop_front();
    uint32_t range = oldest->second.range, size = (oldest->second.pages + 1) * kPage;
    records_.erase(oldest);
    if (auto next = reusable_.find(range + size); next != reusable_.end()) {
      size += next->second;
      reusable_.erase(next);
    }
    auto before = reusable_.lower_bound(range);
    if (before != reusable_.begin() && std::prev(before)->first + std::prev(before)->second == range) {
      std::prev(before)->second += size;
    } else {
      reusable_[range] = size;
    }
  }
}

uint32_t VerifyingHeaps::allocate(uint32_t heap, uint32_t size, bool zero) {
  if (!is_heap(heap) || size > kLargestVerified) return 0;
  const uint32_t pages = std::max<uint32_t>(1, (size + kPage - 1) / kPage);
  const uint32_t range = take((pages + 1) * kPage);
  if (!range) return 0;
  Record r{.range = range, .pages = pages, .begin = range + pages * kPage - size, .size = size, .heap = heap,
           .number = ++allocated_, .allocated = "", .freed = "", .site = 0};
  r.allocated = call_site(&r.site);
  machine_.map_heap_pages(range, pages * kPage, "heap block");
  std::vector<uint8_t> bytes(pages * kPage, kSlackByte);
  std::fill(bytes.begin() + (r.begin - range), bytes.end(), zero ? 0 : kFreshByte);
  machine_.write(range, bytes);
  blocks_[r.begin] = range;
  records_[range] = std::move(r);
  return range + pages * kPage - size;
}

void VerifyingHeaps::check_slack(const Record& r) const {
  std::vector<uint8_t> bytes(r.pages * kPage);
  machine_.read(r.range, bytes);
  const auto changed = [&](uint32_t from, uint32_t to) {
    return std::any_of(bytes.begin() + (from - r.range), bytes.begin() + (to - r.range),
                       [](uint8_t b) { return b != kSlackByte; });
  };
  if (changed(r.range, r.begin))
    throw GuestFault("", 0, "heap block written before its start: a byte of the page before the " + block_text(r) +
                                " changed (found as it was freed)");
  if (changed(r.end(), r.mapped_end()))
    throw GuestFault("", 0, "heap block written past its end: a byte after the " + block_text(r) +
                                " changed (found as it was freed; it was shrunk in place)");
}

void VerifyingHeaps::release(Record& r, const std::string& how) {
  check_slack(r);
  machine_.unmap_heap_pages(r.range, r.pages * kPage);
  r.freed = how;
  blocks_.erase(r.begin);
  quarantine_.push_back(r.range);
}

const VerifyingHeaps::Record* VerifyingHeaps::live_block(uint32_t heap, uint32_t block) const {
  auto it = blocks_.find(block);
  if (it == blocks_.end()) return nullptr;
  const Record& r = records_.at(it->second);
  return r.heap == heap ? &r : nullptr;
}

uint32_t VerifyingHeaps::reallocate(uint32_t heap, uint32_t block, uint32_t size, bool zero, bool in_place_only) {
  const Record* found = live_block(heap, block);
  if (!found || size > kLargestVerified) return 0;
  Record& old = records_.at(found->range);
  if (in_place_only) {
    // Only a shrink stays in place; the bytes given up become the pattern.
    if (size > old.size) return 0;
    machine_.write(old.begin + size, std::vector<uint8_t>(old.size - size, kSlackByte));
    old.size = size;
    return block;
  }
  // Every other realloc moves, so that a pointer kept to the old block faults.
  const uint32_t moved = allocate(heap, size, zero);
  if (!moved) return 0;
  std::vector<uint8_t> bytes(std::min(size, old.size));
  machine_.read(old.begin, bytes);
  machine_.write(moved, bytes);
  release(old, call_site() + " (moved to " + hex32(moved) + ")");
  return moved;
}

bool VerifyingHeaps::free(uint32_t heap, uint32_t block) {
  const Record* found = live_block(heap, block);
  if (!found) return false;
  release(records_.at(found->range), call_site());
  return true;
}

void VerifyingHeaps::free_all(uint32_t heap) {
  const std::string how = call_site() + " (the heap destroyed)";
  for (auto& [range, r] : records_)
    if (r.heap == heap && r.freed.empty()) release(r, how);
}

std::optional<uint32_t> VerifyingHeaps::size_of(uint32_t heap, uint32_t block) const {
  const Record* r = live_block(heap, block);
  return r ? std::optional(r->size) : std::nullopt;
}

const VerifyingHeaps::Record* VerifyingHeaps::record_at(uint32_t address) const {
  auto after = records_.upper_bound(address);
  if (after == records_.begin()) return nullptr;
  const Record& r = std::prev(after)->second;
  return uint64_t(address) < uint64_t(r.mapped_end()) + kPage ? &r : nullptr;
}

void VerifyingHeaps::refused(uint32_t heap, uint32_t pointer) const {
  const std::string what = hex32(pointer);
  if (auto it = blocks_.find(pointer); it != blocks_.end())
    throw GuestFault("", 0, "a block of another heap: " + what + " is a " + block_text(records_.at(it->second)) +
                                ", not a block of the heap " + hex32(heap));
  const Record* r = record_at(pointer);
  if (r && !r->freed.empty() && pointer == r->begin) {
    const std::optional<Machine::HostCallSite> call = machine_.host_call_site();
    const std::string function = call ? call->function.substr(call->function.find('!') + 1) : "";
    if (function == "free" || function == "HeapFree") throw GuestFault("", 0, "double free of a " + block_text(*r));
    throw GuestFault("", 0, "a heap block freed already: " + what + " is a " + block_text(*r));
  }
  std::string is = describe(pointer);
  if (is.empty()) is = "no heap block at all";
  throw GuestFault("", 0, "a pointer that is no heap block: " + what + " is " + is);
}

std::string VerifyingHeaps::describe(uint32_t address) const {
  const Record* r = record_at(address);
  if (!r) return "";
  if (address < r->begin) return bytes_text(r->begin - address) + " before the start of a " + block_text(*r);
  if (address >= r->end()) return bytes_text(uint64_t(address) - r->end() + 1) + " past the end of a " + block_text(*r);
  return bytes_text(address - r->begin) + " into a " + block_text(*r);
}

std::vector<Heaps::Block> VerifyingHeaps::live() const {
  std::vector<const Record*> alive;
  for (const auto& [address, range] : blocks_) alive.push_back(&records_.at(range));
  std::sort(alive.begin(), alive.end(), [](const Record* a, const Record* b) { return a->number < b->number; });
  std::vector<Block> blocks;
  for (const Record* r : alive)
    blocks.push_back({.address = r->begin, .size = r->size, .heap = r->heap, .allocated = r->allocated,
                      .site = r->site, .number = r->number});
  return blocks;
}

}  // namespace

std::unique_ptr<Heaps> verifying_heaps(Machine& machine) { return std::make_unique<VerifyingHeaps>(machine); }

}  // namespace gaugehost::windows
