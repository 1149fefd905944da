// The base relocation directory: blocks of 16-bit entries, each a fixup type
// and an offset within the block's 4 KiB page. A 32-bit module needs only
// HIGHLOW fixups (add the load delta to a 32-bit word) and ABSOLUTE padding;
// anything else means the file is not what it claims to be.
#include "image/pe_directories.h"

namespace gaugehost::image_detail {

namespace {
namespace block {
constexpr uint32_t header_size = 8;
constexpr uint32_t page_rva = 0, size = 4;
}  // namespace block

constexpr uint16_t fixup_absolute = 0, fixup_highlow = 3;
}  // namespace

void read_relocations(PeImage& pe, const Window& whole_image, DataDirectory dir) {
  if (!dir.present()) return;
  const std::string context = "base relocations";
  const Window directory = directory_window(whole_image, dir, context);

  for (uint64_t at = directory.begin(); at < directory.end();) {
    if (!directory.holds(at, block::header_size))
      directory.fail_at(at, "block header", "is cut short by the end of the directory");
    const uint32_t page = directory.u32(at + block::page_rva, "block header");
    const uint32_t size = directory.u32(at + block::size, "block header");
    if (size < block::header_size || size % 2 != 0)
      directory.fail_at(at, "block", "has a bad size of " + std::to_string(size) + " bytes");
    if (!directory.holds(at, size))
      directory.fail_at(at, "block of " + std::to_string(size) + " bytes", "runs past the end of the directory");
    if (page >= pe.size_of_image) directory.fail_at(at, "block for page " + hex(page), "lies outside the image");

    for (uint64_t entry_at = at + block::header_size; entry_at < at + size; entry_at += 2) {
      const uint16_t entry = directory.u16(entry_at, "fixup");
      const uint16_t type = entry >> 12;
      const uint64_t target = uint64_t(page) + (entry & 0xfff);
      if (type == fixup_absolute) continue;
      if (type != fixup_highlow)
        directory.fail_at(entry_at, "fixup", "has type " + std::to_string(type) + " (only 0 ABSOLUTE and 3 HIGHLOW)");
      if (target + 4 > pe.size_of_image)
        directory.fail_at(entry_at, "fixup of RVA " + hex(target), "lies outside the image");
      if (pe.relocations.size() == limits::max_relocations)
        fail(context, "more than " + std::to_string(limits::max_relocations) + " fixups");
      pe.relocations.push_back(uint32_t(target));
    }
    at += size;
  }
}

}  // namespace gaugehost::image_detail
