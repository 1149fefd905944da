/*
 * Assembles a small 32-bit PE image in memory from pieces of hand-written bytes. Code, constants,
 * variables and import slots all go through place, which pads and appends to one section's page,
 * patches in absolute addresses and records a relocation for each. A piece's RVA is final once
 * placed, so later pieces can name it in their fixups. At the end, build copies the four pages
 * with the collected relocations and imports into a PeImage.
 */
#include "test_image.h"

#include <cstring>
#include <stdexcept>

namespace gaugehost::testing {

std::vector<uint8_t> le32(uint32_t value) {
  return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

uint32_t TestImage::place(Part& part, std::vector<uint8_t> bytes, const std::vector<Fixup>& fixups,
                          uint32_t alignment, uint8_t fill) {
  while (part.used % alignment) part.bytes[part.used++] = fill;
  // The padding above cannot overrun the page itself, because the alignments in use, 4 and 16,
  // both divide 0x1000.
  if (part.used + bytes.size() > part.bytes.size()) throw std::length_error("test image section full");
  const uint32_t rva = part.rva + part.used;
  for (const Fixup& fixup : fixups) {
    // Addresses are written as if the image sat at its preferred base. The offset must leave room
    // for four bytes inside the piece.
    const uint32_t address = preferred_base + fixup.target_rva;
    std::memcpy(bytes.data() + fixup.offset, &address, 4);
    relocations_.push_back(rva + uint32_t(fixup.offset));
  }
  std::memcpy(part.bytes.data() + part.used, bytes.data(), bytes.size());
  part.used += uint32_t(bytes.size());
  return rva;
}

uint32_t TestImage::code(std::vector<uint8_t> bytes, std::vector<Fixup> fixups) {
  // 0xcc is int3, so code that runs on into the padding traps instead of sliding into the next
  // routine.
  return place(text_, std::move(bytes), fixups, 16, 0xcc);
}
uint32_t TestImage::rdata(std::vector<uint8_t> bytes, std::vector<Fixup> fixups) {
  return place(rdata_, std::move(bytes), fixups, 4, 0);
}
uint32_t TestImage::data(std::vector<uint8_t> bytes, std::vector<Fixup> fixups) {
  return place(data_, std::move(bytes), fixups, 4, 0);
}
uint32_t TestImage::rdata_string(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return rdata(std::move(bytes));
}

uint32_t TestImage::import(std::string dll, std::string function) {
  const uint32_t slot = place(idata_, {0, 0, 0, 0}, {}, 4, 0);
  imports_.push_back({.dll = std::move(dll), .name = std::move(function), .iat_rva = slot});
  return slot;
}

PeImage TestImage::build() const {
  PeImage image;
  image.machine = 0x14c;
  image.characteristics = 0x2102;  // executable, 32-bit, DLL
  image.image_base = preferred_base;
  image.size_of_image = size;
  image.size_of_headers = 0x400;
  image.section_alignment = 0x1000;
  image.file_alignment = 0x200;
  image.subsystem = 2;
  const uint32_t code = 0x00000020, initialised = 0x00000040;
  const uint32_t execute = 0x20000000, read = 0x40000000, write = 0x80000000;
  const struct {
    const char* name;
    const Part& part;
    uint32_t characteristics;
  } sections[] = {
      {".text", text_, code | execute | read},
      {".rdata", rdata_, initialised | read},
      {".data", data_, initialised | read | write},
      {".idata", idata_, initialised | read | write},
  };
  image.image.assign(size, 0);
  image.image[0] = 'M';
  image.image[1] = 'Z';
  uint32_t raw = 0x400;
  for (const auto& section : sections) {
    // The headers describe sections packed in a file, at raw offsets 0x400, 0x1400, 0x2400 and
    // 0x3400, while image.image holds them at their RVAs, as if already mapped.
    image.sections.push_back({.name = section.name,
                              .virtual_address = section.part.rva,
                              .virtual_size = 0x1000,
                              .raw_offset = raw,
                              .raw_size = 0x1000,
                              .characteristics = section.characteristics});
    std::memcpy(image.image.data() + section.part.rva, section.part.bytes.data(), 0x1000);
    raw += 0x1000;
  }
  image.relocations = relocations_;
  image.imports = imports_;
  return image;
}

}  // namespace gaugehost::testing
