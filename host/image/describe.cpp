// The text `gaugehost info` prints about a module file.
#include <cstdio>
#include <ostream>

#include "image/pe_image.h"
#include "image/printable.h"
#include "image/sha256.h"

namespace gaugehost {

namespace {

// Formats a parsed PeImage as a text report, in two independent entry points: describe_file gives
// the lines that identify a file, and describe walks headers, sections, exports, imports and
// resources in that order. Both only read the image and write to the caller's stream. Hex values
// are built as strings first, so the stream's own number formatting is never switched. Version and
// bitmap resources are decoded only while printing, and a LoadError from that becomes text in the
// report, so one malformed resource does not cut off the rest.
std::string hex32(uint32_t value, int digits = 0) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

std::string protection(const Section& section) {
  // Each right has a fixed position, so a section that is readable and executable but not writable
  // gives "r-x".
  std::string text = "---";
  if (section.readable()) text[0] = 'r';
  if (section.writable()) text[1] = 'w';
  if (section.executable()) text[2] = 'x';
  return text;
}

const char* subsystem_name(uint16_t subsystem) {
  switch (subsystem) {
    case 1: return "native";
    case 2: return "Windows GUI";
    case 3: return "Windows console";
    default: return "other";
  }
}

std::string resource_type_name(uint32_t type) {
  switch (type) {
    case 1: return "cursor";
    case RESOURCE_BITMAP: return "bitmap";
    case 3: return "icon";
    case 4: return "menu";
    case 5: return "dialog";
    case 6: return "string table";
    case 10: return "raw data";
    case 14: return "icon group";
    case RESOURCE_VERSION: return "version";
    case 24: return "manifest";
    // An unlisted type keeps its number, so type 9 prints as "type 9".
    default: return "type " + std::to_string(type);
  }
}

std::string dotted(uint32_t ms, uint32_t ls) {
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xffff) + "." + std::to_string(ls >> 16) + "." +
         std::to_string(ls & 0xffff);
}

void describe_version(std::ostream& out, const PeImage& image, const ResourceEntry& entry) {
  out << "version resource " << entry.id << ":\n";
  try {
    // Parsing finishes before any detail is written, so a resource that fails to parse leaves just
    // its heading and the "unreadable" line, never half of its fields.
    const VersionInfo v = parse_version_resource(image.resource_data(entry));
    out << "  file " << dotted(v.file_version_ms, v.file_version_ls) << ", product "
        << dotted(v.product_version_ms, v.product_version_ls) << ", flags " << hex32(v.flags) << " of mask "
        << hex32(v.flags_mask) << ", OS " << hex32(v.os, 8) << ", type " << v.file_type << "." << v.file_subtype
        << ", date " << hex32(v.date_ms) << ":" << hex32(v.date_ls) << "\n";
    if (!v.string_table_key.empty()) out << "  string table " << printable(v.string_table_key) << "\n";
    for (const auto& [key, value] : v.strings) out << "    " << printable(key) << ": " << printable(value) << "\n";
    // The value 0x04b00409 prints as language 0x0409, code page 1200.
    for (uint32_t t : v.translations)
      out << "  translation: language " << hex32(t & 0xffff, 4) << ", code page " << (t >> 16) << "\n";
  } catch (const LoadError& error) {
    out << "  unreadable: " << error.what() << "\n";
  }
}

// ", 490x130 pixels" for a bitmap the host can draw; a gauge's size is its
// background bitmap's.
std::string bitmap_size(const PeImage& image, const ResourceEntry& entry) {
  // The result is a suffix for a line the caller has already begun, so a failure is returned as
  // text in the same ", ..." form and that line still ends normally.
  try {
    const Dib dib = parse_dib(image.resource_data(entry));
    // A negative height marks rows stored top-down, so the sign is dropped: -130 prints as 130.
    return ", " + std::to_string(dib.width) + "x" + std::to_string(dib.height < 0 ? -dib.height : dib.height) +
           " pixels";
  } catch (const LoadError& error) {
    return std::string(", unreadable: ") + error.what();
  }
}

// The first version resource decides the answer, even when it cannot be parsed; later ones are not
// tried. "none" therefore means the image has no version resource at all.
std::string version_of(const PeImage& image) {
  for (const ResourceEntry& r : image.resources) {
    if (r.type != RESOURCE_VERSION) continue;
    try {
      const VersionInfo v = parse_version_resource(image.resource_data(r));
      // The first string whose key is exactly "FileVersion" wins over the fixed numbers, and it
      // may hold free text rather than four dotted numbers.
      for (const auto& [key, value] : v.strings)
        if (key == "FileVersion") return printable(value);
      return dotted(v.file_version_ms, v.file_version_ls);
    } catch (const LoadError&) {
      return "unreadable";
    }
  }
  return "none";
}

}  // namespace

void describe_file(std::ostream& out, const std::string& name, std::span<const uint8_t> file, const PeImage& image) {
  out << "file " << printable(name) << ": " << file.size() << " bytes, SHA-256 " << sha256_hex(file) << "\n";
  out << "version " << version_of(image) << "\n";
}

void describe(std::ostream& out, const PeImage& image) {
  // Bit 0x2000 of the characteristics is the PE flag for a DLL.
  out << "PE32 i386 " << ((image.characteristics & 0x2000) ? "DLL" : "executable") << ", preferred base "
      << hex32(image.image_base, 8) << ", image size " << hex32(image.size_of_image) << ", headers "
      << hex32(image.size_of_headers) << "\n";
  out << "entry point RVA " << hex32(image.entry_point_rva) << (image.entry_point_rva ? "" : " (none)") << "\n";
  out << "subsystem " << image.subsystem << " (" << subsystem_name(image.subsystem) << ") "
      << image.major_subsystem_version << "." << image.minor_subsystem_version << ", OS version "
      << image.major_os_version << "." << image.minor_os_version << ", DLL characteristics "
      << hex32(image.dll_characteristics, 4) << ", timestamp " << hex32(image.timestamp, 8) << "\n";
  out << "alignment: sections " << hex32(image.section_alignment) << ", file " << hex32(image.file_alignment) << "\n";
  if (image.has_tls) out << "TLS directory present\n";

  out << "sections (" << image.sections.size() << "):\n";
  // Names are padded to 8 columns, so ".text" gets 3 spaces. The size test must come first because
  // the subtraction is unsigned: for a longer name it would wrap to a huge count.
  for (const Section& s : image.sections)
    out << "  " << printable(s.name) << std::string(s.name.size() < 8 ? 8 - s.name.size() : 0, ' ') << " RVA "
        << hex32(s.virtual_address, 8) << " size " << hex32(s.virtual_size, 8) << " file " << hex32(s.raw_offset, 8) << "+"
        << hex32(s.raw_size, 8) << " " << protection(s) << "\n";

  out << "exports";
  if (!image.export_dll_name.empty()) out << " of " << printable(image.export_dll_name);
  out << " (" << image.exports.size() << "):\n";
  // A forwarded export prints its target instead of an RVA, since its RVA points at the forwarder
  // text and not at code or data.
  for (const ExportedSymbol& e : image.exports) {
    out << "  " << e.ordinal << " " << (e.name.empty() ? "(no name)" : printable(e.name));
    if (e.forwarder.empty())
      out << " RVA " << hex32(e.rva, 8) << "\n";
    else
      out << " -> " << printable(e.forwarder) << "\n";
  }

  out << "imports (" << image.imports.size() << "):\n";
  for (const ImportedFunction& i : image.imports)
    out << "  " << printable(i.dll) << "!" << printable(i.name) << " slot RVA " << hex32(i.iat_rva, 8) << "\n";

  out << "relocations: " << image.relocations.size() << "\n";

  out << "resources (" << image.resources.size() << "):\n";
  for (const ResourceEntry& r : image.resources) {
    out << "  " << resource_type_name(r.type) << " " << r.id << " language " << hex32(r.language, 4) << " size "
        << r.size << " at RVA " << hex32(r.data_rva, 8);
    if (r.type == RESOURCE_BITMAP) out << bitmap_size(image, r);
    out << "\n";
  }
  // A second pass puts the version details after the complete resource list, so their several
  // lines do not break up the one-line entries.
  for (const ResourceEntry& r : image.resources)
    if (r.type == RESOURCE_VERSION) describe_version(out, image, r);
}

}  // namespace gaugehost
