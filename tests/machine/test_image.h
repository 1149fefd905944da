// Builds small module images by hand, the way a linker would lay them out:
// hand-assembled code in .text, constants in .rdata, variables in .data,
// import slots in .idata, with base relocations for every absolute address.
// Each section is one page at a fixed RVA, so code can name data by RVA
// before the image is built.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/pe_image.h"

namespace gaugehost::testing {

class TestImage {
 public:
  static constexpr uint32_t preferred_base = 0x10000000;
  static constexpr uint32_t text_rva = 0x1000;
  static constexpr uint32_t rdata_rva = 0x2000;
  static constexpr uint32_t data_rva = 0x3000;
  static constexpr uint32_t idata_rva = 0x4000;
  static constexpr uint32_t size = 0x5000;

  // An absolute address inside a piece: `offset` bytes into it holds the
  // address of `target_rva` once loaded (written for the preferred base and
  // listed as a relocation).
  struct Fixup {
    size_t offset;
    uint32_t target_rva;
  };

  // Each appends to its section (code 16-byte aligned, data 4-byte aligned)
  // and returns the piece's RVA.
  uint32_t code(std::vector<uint8_t> bytes, std::vector<Fixup> fixups = {});
  uint32_t rdata(std::vector<uint8_t> bytes, std::vector<Fixup> fixups = {});
  uint32_t data(std::vector<uint8_t> bytes, std::vector<Fixup> fixups = {});
  uint32_t rdata_string(const std::string& text);

  // The RVA of the import slot of dll!function (one slot per call).
  uint32_t import(std::string dll, std::string function);

  PeImage build() const;

 private:
  struct Part {
    uint32_t rva;
    uint32_t used = 0;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x1000, 0);
  };
  uint32_t place(Part& part, std::vector<uint8_t> bytes, const std::vector<Fixup>& fixups, uint32_t alignment,
                 uint8_t fill);

  Part text_{text_rva};
  Part rdata_{rdata_rva};
  Part data_{data_rva};
  Part idata_{idata_rva};
  std::vector<uint32_t> relocations_;
  std::vector<ImportedFunction> imports_;
};

// Where the tests load an image unless they move it.
constexpr uint32_t base = TestImage::preferred_base;

// Little-endian bytes of a 32-bit word, for splicing into code.
std::vector<uint8_t> le32(uint32_t value);

}  // namespace gaugehost::testing
