/*
 * Turns a parsed image into what the machine needs to map it: a vetted size and base, runs of
 * pages with their rights, and image bytes with relocations applied and import slots filled.
 * check_image comes first, because the later steps index the bytes by RVA and rely on its size
 * limit. placement_problem holds the placement rules; check_placement turns its answer into an
 * exception and free_base uses it to test candidates. Nothing here keeps state: the functions work
 * on the image, on plain numbers, or on a byte span the caller owns.
 */
#include "machine/image_mapping.h"

#include <cstring>

#include "image/printable.h"
#include "machine/access.h"
#include "machine/hex.h"
#include "machine/memory_layout.h"

namespace gaugehost {
namespace {

// Computed in 64 bits so that a value just under 4 GiB rounds up to 4 GiB instead of wrapping to
// 0. With 4 KiB pages 0x1001 becomes 0x2000, and 0x1000 stays as it is.
uint64_t round_up_to_page(uint64_t value) {
  return (value + layout::page_size - 1) / layout::page_size * layout::page_size;
}

// The loader's rule: a section spans its virtual size, or its raw size when
// the virtual size is left 0.
uint32_t extent(const Section& section) {
  return section.virtual_size ? section.virtual_size : section.raw_size;
}

uint32_t access_of(const Section& section) {
  uint32_t access = access_none;
  if (section.readable() || section.writable() || section.executable()) access |= access_read;
  if (section.writable()) access |= access_write;
  if (section.executable()) access |= access_execute;
  return access;
}

// Checks that a 32-bit word at `rva` lies wholly inside an image of `size` bytes.
bool word_inside(uint32_t rva, size_t size) { return size >= 4 && rva <= size - 4; }

}  // namespace

// The narrowing cast loses nothing once check_image has passed, since that limits the rounded size
// to 2 GiB.
uint32_t mapped_size(const PeImage& image) { return uint32_t(round_up_to_page(image.size_of_image)); }

void check_image(const PeImage& image) {
  if (image.size_of_image == 0) throw LoadError("image has size 0");
  if (round_up_to_page(image.size_of_image) > 0x80000000u)
    throw LoadError("image size " + hex32(image.size_of_image) + " is too large");
  if (image.image.size() != image.size_of_image)
    throw LoadError("image holds " + hex32(uint32_t(image.image.size())) + " bytes but its size is " +
                    hex32(image.size_of_image));
  for (const Section& section : image.sections) {
    // The sum needs 64 bits: address 0xfffff000 with size 0x2000 would wrap to 0x1000 and pass for
    // a section inside the image.
    if (uint64_t(section.virtual_address) + extent(section) > image.size_of_image)
      throw LoadError("section " + printable(section.name) + " (RVA " + hex32(section.virtual_address) + ", size " +
                      hex32(extent(section)) + ") lies outside the image (size " + hex32(image.size_of_image) + ")");
  }
}

std::string placement_problem(uint32_t base, uint32_t size) {
  if (base % layout::page_size != 0) return "base " + hex32(base) + " is not page-aligned";
  const uint64_t end = uint64_t(base) + size;
  if (end > 0x100000000ull)
    return "image at " + hex32(base) + " of size " + hex32(size) + " runs past the end of the address space";
  for (const layout::Reserved& area : layout::reserved_areas) {
    // Both ranges are half-open, so an image may end exactly where a reserved area begins.
    if (base < area.end && end > area.begin)
      return "image at " + hex32(base) + "-" + hex32(uint32_t(end - 1)) + " overlaps the " + area.name + " at " +
             hex32(area.begin) + "-" + hex32(area.end - 1);
  }
  return "";
}

void check_placement(uint32_t base, uint32_t size) {
  if (std::string problem = placement_problem(base, size); !problem.empty()) throw LoadError(problem);
}

uint32_t free_base(uint32_t size, const std::vector<std::pair<uint32_t, uint64_t>>& taken) {
  constexpr uint32_t granularity = 0x10000;
  for (uint64_t base = granularity; base + size <= 0x80000000ull; base += granularity) {
    const uint64_t end = base + size;
    bool clear = placement_problem(uint32_t(base), size).empty();
    // Accumulates over the taken modules; a candidate that merely touches a neighbour is still
    // clear.
    for (const auto& [begin, area_end] : taken) clear = clear && (end <= begin || base >= area_end);
    if (clear) return uint32_t(base);
  }
  // 0 cannot be mistaken for a result, because the search starts at 0x10000.
  return 0;
}

std::vector<PageRun> page_runs(const PeImage& image) {
  const uint32_t pages = mapped_size(image) / layout::page_size;
  std::vector<uint32_t> access(pages, access_none);
  std::vector<std::string> owners(pages);
  auto claim = [&](uint32_t rva, uint32_t size, uint32_t rights, const std::string& owner) {
    if (size == 0) return;
    const uint32_t first = rva / layout::page_size;
    // The last page is inclusive: with 4 KiB pages, RVA 0x1800 and size 0x1000 claim pages 1 and
    // 2. Size 0 has returned already, as the subtraction would otherwise reach back a byte.
    const uint32_t last = uint32_t((uint64_t(rva) + size - 1) / layout::page_size);
    for (uint32_t page = first; page <= last && page < pages; ++page) {
      access[page] |= rights;
      owners[page] += owners[page].empty() ? owner : "+" + owner;
    }
  };
  claim(0, image.size_of_headers, access_read, "headers");
  for (const Section& section : image.sections) claim(section.virtual_address, extent(section), access_of(section), section.name);

  std::vector<PageRun> runs;
  for (uint32_t page = 0; page < pages; ++page) {
    if (owners[page].empty()) {
      owners[page] = "padding";
      access[page] = access_read;
    }
    // Rights and owners must both match, so two adjacent sections with equal rights still form
    // separate runs. A run in the list implies page is at least 1, which makes page - 1 valid.
    if (!runs.empty() && runs.back().access == access[page] && owners[page - 1] == owners[page]) {
      runs.back().size += layout::page_size;
      continue;
    }
    const bool shared = owners[page].find('+') != std::string::npos;
    std::string name = owners[page] == "headers" || owners[page] == "padding" ? owners[page]
                       : shared ? "sections " + owners[page]
                                : "section " + owners[page];
    runs.push_back({.rva = page * layout::page_size, .size = layout::page_size, .access = access[page], .name = name});
  }
  return runs;
}

void apply_relocations(std::span<uint8_t> bytes, const std::vector<uint32_t>& relocations, uint32_t delta) {
  for (uint32_t rva : relocations) {
    if (!word_inside(rva, bytes.size()))
      throw LoadError("relocation at RVA " + hex32(rva) + " lies outside the image (size " +
                      hex32(uint32_t(bytes.size())) + ")");
    // The skip comes after the range check, so a bad relocation is rejected even at the preferred
    // base.
    if (delta == 0) continue;
    uint32_t word;
    std::memcpy(&word, bytes.data() + rva, 4);
    // Unsigned wraparound makes downward moves work: from 0x400000 to 0x10000 delta is 0xffc10000,
    // and the word 0x401000 becomes 0x11000.
    word += delta;
    std::memcpy(bytes.data() + rva, &word, 4);
  }
}

void bind_import_slot(std::span<uint8_t> bytes, const ImportedFunction& import, uint32_t address) {
  if (!word_inside(import.iat_rva, bytes.size()))
    throw LoadError("import slot of " + printable(import.dll) + "!" + printable(import.name) + " at RVA " + hex32(import.iat_rva) +
                    " lies outside the image (size " + hex32(uint32_t(bytes.size())) + ")");
  std::memcpy(bytes.data() + import.iat_rva, &address, 4);
}

}  // namespace gaugehost
