// The parsed description of a 32-bit PE module file: plain data that can be
// printed and tested without running anything. Parsing checks every read
// against the file and against each directory's own size; anything that does
// not fit throws LoadError with a one-line message.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gaugehost {

struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the reader accepts; anything larger is rejected as malformed rather
// than allocated or walked.
namespace limits {
inline constexpr uint64_t max_file_size = 64u << 20;   // read_file
inline constexpr uint32_t max_image_size = 64u << 20;  // size_of_image
inline constexpr uint32_t max_sections = 96;
inline constexpr uint32_t max_imported_dlls = 1024;
inline constexpr uint32_t max_imports = 16384;      // imported functions, all DLLs together
inline constexpr uint32_t max_exports = 65536;      // ordinals are 16-bit
inline constexpr uint32_t max_relocations = 1u << 20;
inline constexpr uint32_t max_resources = 16384;
inline constexpr uint32_t resource_depth = 3;       // type, id, language
inline constexpr size_t max_name_length = 4096;     // DLL, import and export names
inline constexpr int32_t max_bitmap_side = 16384;   // DIB width and height
}  // namespace limits

// Numeric resource types the host looks for.
inline constexpr uint32_t RESOURCE_BITMAP = 2;
inline constexpr uint32_t RESOURCE_VERSION = 16;

struct Section {
  std::string name;
  uint32_t virtual_address = 0;  // RVA
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;
  uint32_t characteristics = 0;  // IMAGE_SCN_* bits

  bool executable() const { return characteristics & 0x20000000u; }
  bool readable() const { return characteristics & 0x40000000u; }
  bool writable() const { return characteristics & 0x80000000u; }
  // Bytes the section occupies in the image from virtual_address: its virtual
  // size, or its raw size when the virtual size is 0.
  uint32_t mapped_size() const { return virtual_size ? virtual_size : raw_size; }
};

struct ImportedFunction {
  std::string dll;       // as written in the file, e.g. "USER32.dll"
  std::string name;      // "#12" for an import by ordinal
  uint32_t iat_rva = 0;  // the slot the loader fills with the function's address
};

struct ExportedSymbol {
  std::string name;  // empty for an export by ordinal only
  uint32_t ordinal = 0;
  uint32_t rva = 0;
  std::string forwarder;  // "OTHER.function" when the export forwards elsewhere; rva then points at this text
};

struct ResourceEntry {
  uint32_t type = 0;      // numeric type (2 bitmap, 16 version); named types are skipped
  uint32_t id = 0;        // numeric id; named entries are skipped
  uint32_t language = 0;
  uint32_t data_rva = 0;
  uint32_t size = 0;
};

struct PeImage {
  uint16_t machine = 0;  // 0x14c for i386
  uint16_t characteristics = 0;
  uint32_t timestamp = 0;
  uint32_t image_base = 0;  // preferred base
  uint32_t size_of_image = 0;
  uint32_t size_of_headers = 0;
  uint32_t section_alignment = 0;
  uint32_t file_alignment = 0;
  uint32_t entry_point_rva = 0;  // 0: no entry routine
  uint16_t subsystem = 0;
  uint16_t major_subsystem_version = 0, minor_subsystem_version = 0;
  uint16_t major_os_version = 0, minor_os_version = 0;
  uint16_t dll_characteristics = 0;
  bool has_tls = false;
  // Where the TLS directory (IMAGE_TLS_DIRECTORY32, 24 bytes) lies. Its
  // addresses are virtual addresses at the preferred base, which the base
  // relocations fix up, so the loader reads it from the relocated image.
  uint32_t tls_directory_rva = 0;

  std::vector<Section> sections;
  std::vector<uint32_t> relocations;  // RVAs of 32-bit absolute fixups (type HIGHLOW)
  std::vector<ImportedFunction> imports;
  std::string export_dll_name;
  std::vector<ExportedSymbol> exports;
  std::vector<ResourceEntry> resources;

  // The image as the loader lays it out at image_base: size_of_image bytes,
  // headers and section data copied in, the rest zero. Not yet relocated.
  std::vector<uint8_t> image;

  const ExportedSymbol* find_export(std::string_view name) const;
  const ResourceEntry* find_resource(uint32_t type, uint32_t id) const;
  // The bytes of a resource inside `image`; bounds were checked when parsing.
  std::span<const uint8_t> resource_data(const ResourceEntry& entry) const;
  // The section whose mapped_size() bytes hold an RVA, or null.
  const Section* section_at(uint32_t rva) const;
};

// Reads a whole file; throws LoadError naming the path when it cannot.
std::vector<uint8_t> read_file(const std::string& path);

// Validates and describes a PE32 file. Throws LoadError on anything malformed:
// not a PE, not PE32, not i386, truncated or inconsistent headers, RVAs outside
// the image, absurd sizes, unknown relocation types, unterminated names.
PeImage parse_pe(std::span<const uint8_t> file);

// A human-readable summary for `gaugehost info`: headers, sections with their
// protections, exports, imports, relocation count, resources and, when the
// image carries a version resource, its fixed part and strings.
void describe(std::ostream& out, const PeImage& image);

// The two lines a user compares with a release: the file's size and SHA-256,
// and its version (the version resource's FileVersion string, else its fixed
// file version, else "none").
void describe_file(std::ostream& out, const std::string& name, std::span<const uint8_t> file, const PeImage& image);

// Windows version resource (VS_VERSIONINFO), as far as a module carries one.
struct VersionInfo {
  uint32_t file_version_ms = 0, file_version_ls = 0;
  uint32_t product_version_ms = 0, product_version_ls = 0;
  uint32_t flags_mask = 0, flags = 0, os = 0, file_type = 0, file_subtype = 0;
  uint32_t date_ms = 0, date_ls = 0;
  std::string string_table_key;  // e.g. "040904b0"
  std::vector<std::pair<std::string, std::string>> strings;  // in file order, UTF-16 narrowed
  std::vector<uint32_t> translations;  // each: language in the low word, code page in the high word
};
VersionInfo parse_version_resource(std::span<const uint8_t> data);

// A device-independent bitmap as a resource holds it (no file header).
struct Dib {
  int32_t width = 0;
  int32_t height = 0;  // as stored: positive means rows bottom-up
  uint32_t header_size = 0;
  uint16_t bit_count = 0;
  uint32_t compression = 0;
  uint32_t colours_used = 0;
  uint32_t colours_important = 0;
  std::vector<uint32_t> palette;  // 0x00RRGGBB per entry
  std::vector<uint8_t> pixels;    // palette indices, rows top-down, width * |height|
  uint32_t rgb(int x, int y) const { return palette[pixels[size_t(y) * size_t(width) + size_t(x)]]; }
};
// Accepts 8-bit uncompressed DIBs only (what the gauges carry); throws LoadError otherwise.
Dib parse_dib(std::span<const uint8_t> data);

}  // namespace gaugehost
