// Builds small module files in memory for the image tests, the mutation test
// and the fuzzer's seed corpus: a valid DLL whose every structure's position
// is recorded, so a test can break exactly one thing and expect exactly one
// complaint; plus version resources and bitmaps in the same spirit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gaugehost::test {

// Little-endian assembly into a growing byte vector.
struct Bytes {
  std::vector<uint8_t> data;

  size_t size() const { return data.size(); }
  void u8(uint8_t v) { data.push_back(v); }
  void u16(uint16_t v);
  void u32(uint32_t v);
  void append(const std::vector<uint8_t>& more) { data.insert(data.end(), more.begin(), more.end()); }
  void text(const std::string& s);   // with its NUL
  void utf16(const std::string& s);  // ASCII widened, with its NUL
  void align(size_t to);
  void pad_to(size_t size);
  void put16(size_t at, uint16_t v);
  void put32(size_t at, uint32_t v);
};

uint32_t get32(const std::vector<uint8_t>& bytes, size_t at);
void put16(std::vector<uint8_t>& bytes, size_t at, uint16_t v);
void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v);

// The test DLL: six sections (.text, .rdata, .data, .bss without file data,
// .rsrc, .reloc), section alignment 0x1000, file alignment 0x200.
//   exports "test.gau": 1 ImportTable (0x3000), 2 Linkage (0x3010)
//   imports USER32.dll!wsprintfA, USER32.dll!#12, KERNEL32.dll!GetTickCount
//   resources bitmap 4096 and version 1 (language 0x409), plus one named type
//   5 HIGHLOW fixups in two blocks, padded with an ABSOLUTE entry
struct TestDll {
  std::vector<uint8_t> file;

  // File offsets of the headers.
  static constexpr uint32_t pe_offset = 0x40;
  static constexpr uint32_t coff = pe_offset + 4;
  static constexpr uint32_t optional = coff + 20;
  static constexpr uint32_t section_table = optional + 224;
  static constexpr uint32_t section_header_size = 40;
  static constexpr uint32_t data_directory(uint32_t index) { return optional + 96 + 8 * index; }

  // RVAs of the structures the tests break.
  static constexpr uint32_t image_base = 0x10000000, size_of_image = 0x7000;
  static constexpr uint32_t entry_point = 0x1000;
  uint32_t export_dir = 0, export_dir_size = 0;
  uint32_t export_functions = 0, export_names = 0, export_ordinals = 0;
  uint32_t import_dir = 0, import_dir_size = 0;
  uint32_t user32_lookup = 0, user32_name = 0, wsprintf_hint_name = 0;
  uint32_t resource_dir = 0, resource_dir_size = 0;
  uint32_t resource_root_entries = 0;  // first entry of the root table (the named type)
  uint32_t bitmap_id_table = 0;        // the bitmap's level-2 table (ids)
  uint32_t bitmap_data_entry = 0;
  uint32_t resource_type_name = 0;     // the named type's length-prefixed name
  uint32_t reloc_dir = 0, reloc_dir_size = 0;
  uint32_t second_reloc_block = 0;
  // Eight non-NUL bytes ending the .reloc section, after the directory. With
  // size_of_image set to tight_image_size they end the image, so a string
  // pointed at them is unterminated.
  uint32_t filler = 0, tight_image_size = 0;
  std::vector<uint32_t> fixups;  // RVAs patched by the relocations, in directory order

  // File offset of an RVA inside one of the sections.
  size_t offset(uint32_t rva) const;
  uint32_t get32_rva(uint32_t rva) const { return get32(file, offset(rva)); }
  void put16_rva(uint32_t rva, uint16_t v) { put16(file, offset(rva), v); }
  void put32_rva(uint32_t rva, uint32_t v) { put32(file, offset(rva), v); }
  size_t section_header(int index) const { return section_table + size_t(index) * section_header_size; }
};

TestDll build_test_dll();

// VS_VERSIONINFO pieces. A block: length, value length, type, UTF-16 key, value, children.
std::vector<uint8_t> version_block(const std::string& key, uint16_t type, const std::vector<uint8_t>& value,
                                   uint16_t value_length, const std::vector<std::vector<uint8_t>>& children);
std::vector<uint8_t> version_string(const std::string& key, const std::string& value);
std::vector<uint8_t> fixed_file_info(uint32_t signature = 0xfeef04bd);
// FileDescription, FileVersion, ProductName, ProductVersion in a "040904b0"
// table and Translation 0x0409/1200, file and product version 1.0.0.0.
std::vector<uint8_t> make_version_resource();

// An 8-bit uncompressed DIB; pixel (x, y) counted from the top is
// (x + 3 * y) % colours and palette entry i is 0x00RRGGBB = i * 0x010203.
std::vector<uint8_t> make_dib(int32_t width, int32_t height, uint32_t colours_used);
constexpr size_t dib_bit_count = 14, dib_compression = 16, dib_colours_used = 32;

}  // namespace gaugehost::test
