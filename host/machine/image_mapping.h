// The steps of load() that need no emulator: checking that an image can be
// placed at a base, working out page protections from its sections, applying
// base relocations and filling import slots in a copy of the image bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/pe_image.h"

namespace gaugehost {

// A run of consecutive image pages with the same access and the same owners.
struct PageRun {
  uint32_t rva = 0;
  uint32_t size = 0;    // a multiple of the page size
  uint32_t access = 0;  // Access bits
  std::string name;     // "headers", "section .text", "sections .text+.data"
};

// Bytes the image occupies once mapped: size_of_image rounded up to pages.
uint32_t mapped_size(const PeImage& image);

// Throws LoadError unless the image bytes match size_of_image and every
// section lies inside the image.
void check_image(const PeImage& image);

// Throws LoadError unless [base, base + size) is page-aligned, stays below
// 4 GiB and keeps clear of every area the machine reserves for itself.
void check_placement(uint32_t base, uint32_t size);
// The one-line reason check_placement would give, or "" when the place is free.
std::string placement_problem(uint32_t base, uint32_t size);
// Where a module goes when its preferred base is taken: the lowest address
// on Windows' 64 KiB allocation granularity where check_placement passes and
// `taken` (other modules, [begin, end) pairs) leaves room. 0: nowhere.
uint32_t free_base(uint32_t size, const std::vector<std::pair<uint32_t, uint64_t>>& taken);

// Headers read-only; each section's pages with the access its flags ask for
// (write and execute imply read). A page shared by two sections gets both
// sections' rights; pages owned by nothing are read-only.
std::vector<PageRun> page_runs(const PeImage& image);

// Adds `delta` to every 32-bit word named by the relocation list. Throws
// LoadError for a relocation that does not lie wholly inside `bytes`.
void apply_relocations(std::span<uint8_t> bytes, const std::vector<uint32_t>& relocations, uint32_t delta);

// Writes `address` into the import's slot; throws LoadError naming the import
// when the slot does not lie wholly inside `bytes`.
void bind_import_slot(std::span<uint8_t> bytes, const ImportedFunction& import, uint32_t address);

}  // namespace gaugehost
