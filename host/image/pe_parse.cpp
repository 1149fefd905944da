// parse_pe: validate the headers and section table against the file, lay the
// image out as the loader would, then read the data directories from it.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "image/bounded_reader.h"
#include "image/pe_directories.h"
#include "image/pe_image.h"

namespace gaugehost {

using image_detail::DataDirectory;
using image_detail::fail;
using image_detail::hex;
using image_detail::Window;

namespace {

// Byte offsets of the header fields the reader uses.
namespace dos {
constexpr uint16_t signature = 0x5a4d;  // "MZ"
constexpr uint32_t size = 64;
constexpr uint32_t e_lfanew = 0x3c;
}  // namespace dos

// Compared as one little-endian 32-bit word, so the letters appear in reverse order.
constexpr uint32_t pe_signature = 0x00004550;  // "PE\0\0"

namespace coff {  // follows the PE signature
constexpr uint32_t size = 20;
constexpr uint32_t machine = 0, number_of_sections = 2, timestamp = 4, size_of_optional_header = 16,
                   characteristics = 18;
constexpr uint16_t machine_i386 = 0x14c;
}  // namespace coff

namespace opt {  // optional header, PE32 form
constexpr uint16_t magic_pe32 = 0x10b, magic_pe32_plus = 0x20b;
constexpr uint32_t magic = 0, entry_point = 16, image_base = 28, section_alignment = 32, file_alignment = 36,
                   major_os = 40, minor_os = 42, major_subsystem = 48, minor_subsystem = 50, size_of_image = 56,
                   size_of_headers = 60, subsystem = 68, dll_characteristics = 70, number_of_rva_and_sizes = 92,
                   data_directories = 96;
// Upper bound on the directories read, and the length of the local array in parse_pe that holds
// them.
constexpr uint32_t max_directories = 16;
}  // namespace opt

namespace dir {  // data directory indices
constexpr uint32_t exports = 0, imports = 1, resources = 2, relocations = 5, tls = 9;
}

namespace sec {  // one section header
constexpr uint32_t size = 40;
constexpr uint32_t name = 0, virtual_size = 8, virtual_address = 12, raw_size = 16, raw_offset = 20,
                   characteristics = 36;
}  // namespace sec

// Subtracting 1 flips the lowest set bit and the zeros below it, so the AND is 0 only when a
// single bit was set: 0x1000 & 0x0fff is 0, but 0x1800 & 0x17ff is 0x1000. Zero would pass that
// test and is excluded first.
bool power_of_two(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Counts from 1 in messages, while the index is from 0.
std::string section_label(size_t index, const Section& section) {
  return "section " + std::to_string(index + 1) + " (" + section.name + ")";
}

// Reads the section table and checks each section against the file and the
// image; returns them in file order.
std::vector<Section> read_sections(const Window& file, uint64_t table, uint32_t count, const PeImage& pe) {
  std::vector<Section> sections(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = table + uint64_t(i) * sec::size;
    Section& s = sections[i];
    auto name = file.bytes(at + sec::name, 8, "section header");
    // A name that fills all 8 bytes has no terminating zero, so the length is capped rather than
    // searched for beyond the field.
    s.name.assign(reinterpret_cast<const char*>(name.data()), strnlen(reinterpret_cast<const char*>(name.data()), 8));
    s.virtual_size = file.u32(at + sec::virtual_size, "section header");
    s.virtual_address = file.u32(at + sec::virtual_address, "section header");
    s.raw_size = file.u32(at + sec::raw_size, "section header");
    s.raw_offset = file.u32(at + sec::raw_offset, "section header");
    s.characteristics = file.u32(at + sec::characteristics, "section header");

    const std::string label = section_label(i, s);
    // A section without raw data may carry any offset, since nothing is copied from it. lay_out
    // copies without checks of its own and depends on this test.
    if (s.raw_size != 0 && !file.holds(s.raw_offset, s.raw_size))
      fail(label, "raw data at offset " + hex(s.raw_offset) + " (" + hex(s.raw_size) + " bytes) lies outside the file (" +
                      std::to_string(file.end()) + " bytes)");
    if (s.virtual_address < pe.size_of_headers)
      fail(label, "RVA " + hex(s.virtual_address) + " overlaps the headers (" + hex(pe.size_of_headers) + " bytes)");
    // The sum is taken in 64 bits, because two large 32-bit values could wrap round to a small one
    // and pass.
    if (uint64_t(s.virtual_address) + s.mapped_size() > pe.size_of_image)
      fail(label, "RVA " + hex(s.virtual_address) + " + " + hex(s.mapped_size()) + " lies outside the image (size " +
                      hex(pe.size_of_image) + ")");
  }

  // Sorts indices instead of the sections, so the result keeps file order and messages can give a
  // section's number in the table.
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return sections[a].virtual_address < sections[b].virtual_address; });
  // Once sorted by address, comparing neighbours is enough to find an overlap. Sections may touch:
  // one at 0x1000 with 0x1000 bytes can be followed by one at 0x2000.
  for (size_t k = 1; k < order.size(); ++k) {
    const Section& before = sections[order[k - 1]];
    const Section& after = sections[order[k]];
    if (uint64_t(before.virtual_address) + before.mapped_size() > after.virtual_address)
      fail(section_label(order[k], after), "overlaps " + section_label(order[k - 1], before));
  }
  return sections;
}

// Copies the headers and each section's raw data to their places in the image.
void lay_out(PeImage& pe, std::span<const uint8_t> file) {
  // Zeroing first supplies the gaps and the tails of sections. The copies below have no bounds
  // checks: parse_pe has already compared the headers size with file and image, and read_sections
  // has checked each section's ranges.
  pe.image.assign(pe.size_of_image, 0);
  std::memcpy(pe.image.data(), file.data(), pe.size_of_headers);
  for (const Section& s : pe.sections) {
    // Raw data is often padded beyond the virtual size: raw 0x400 with virtual 0x320 copies 0x320
    // bytes. With raw 0x200 and virtual 0x1000, the last 0xe00 bytes stay zero.
    const uint32_t count = std::min(s.raw_size, s.mapped_size());
    if (count) std::memcpy(pe.image.data() + s.virtual_address, file.data() + s.raw_offset, count);
  }
}

}  // namespace

PeImage parse_pe(std::span<const uint8_t> file_bytes) {
  const Window file(file_bytes, 0, file_bytes.size(), "not a PE file", "offset",
                    "the file (" + std::to_string(file_bytes.size()) + " bytes)");
  PeImage pe;

  file.need(0, dos::size, "DOS header");
  if (file.u16(0, "DOS header") != dos::signature) fail("not a PE file", "bad DOS signature");
  const uint64_t pe_at = file.u32(dos::e_lfanew, "DOS header");
  if (file.u32(pe_at, "PE signature") != pe_signature) fail("not a PE file", "bad PE signature at offset " + hex(pe_at));

  const Window headers = file.renamed("PE header");
  const uint64_t coff_at = pe_at + 4;
  headers.need(coff_at, coff::size, "COFF header");
  pe.machine = headers.u16(coff_at + coff::machine, "COFF header");
  if (pe.machine != coff::machine_i386)
    fail("PE header", "machine " + hex(pe.machine) + " is not i386 (0x14c)");
  const uint32_t section_count = headers.u16(coff_at + coff::number_of_sections, "COFF header");
  pe.timestamp = headers.u32(coff_at + coff::timestamp, "COFF header");
  const uint32_t optional_size = headers.u16(coff_at + coff::size_of_optional_header, "COFF header");
  pe.characteristics = headers.u16(coff_at + coff::characteristics, "COFF header");

  const uint64_t opt_at = coff_at + coff::size;
  const uint16_t magic = headers.u16(opt_at + opt::magic, "optional header");
  if (magic == opt::magic_pe32_plus) fail("PE header", "64-bit PE32+ image (only PE32 is supported)");
  if (magic != opt::magic_pe32) fail("PE header", "optional header magic " + hex(magic) + " is not PE32 (0x10b)");
  if (optional_size < opt::data_directories)
    fail("PE header", "optional header of " + std::to_string(optional_size) + " bytes is too short for PE32");
  headers.need(opt_at, optional_size, "optional header");

  pe.entry_point_rva = headers.u32(opt_at + opt::entry_point, "optional header");
  pe.image_base = headers.u32(opt_at + opt::image_base, "optional header");
  pe.section_alignment = headers.u32(opt_at + opt::section_alignment, "optional header");
  pe.file_alignment = headers.u32(opt_at + opt::file_alignment, "optional header");
  pe.major_os_version = headers.u16(opt_at + opt::major_os, "optional header");
  pe.minor_os_version = headers.u16(opt_at + opt::minor_os, "optional header");
  pe.major_subsystem_version = headers.u16(opt_at + opt::major_subsystem, "optional header");
  pe.minor_subsystem_version = headers.u16(opt_at + opt::minor_subsystem, "optional header");
  pe.size_of_image = headers.u32(opt_at + opt::size_of_image, "optional header");
  pe.size_of_headers = headers.u32(opt_at + opt::size_of_headers, "optional header");
  pe.subsystem = headers.u16(opt_at + opt::subsystem, "optional header");
  pe.dll_characteristics = headers.u16(opt_at + opt::dll_characteristics, "optional header");
  const uint32_t directory_count =
      std::min(headers.u32(opt_at + opt::number_of_rva_and_sizes, "optional header"), opt::max_directories);
  if (opt::data_directories + 8ull * directory_count > optional_size)
    fail("PE header", std::to_string(directory_count) + " data directories do not fit the optional header of " +
                          std::to_string(optional_size) + " bytes");

  if (!power_of_two(pe.section_alignment))
    fail("PE header", "section alignment " + hex(pe.section_alignment) + " is not a power of two");
  if (!power_of_two(pe.file_alignment))
    fail("PE header", "file alignment " + hex(pe.file_alignment) + " is not a power of two");
  if (pe.size_of_image == 0 || pe.size_of_image > limits::max_image_size)
    fail("PE header", "image size " + hex(pe.size_of_image) + " is not between 1 byte and 64 MiB");
  if (uint64_t(pe.image_base) + pe.size_of_image > 0x100000000ull)
    fail("PE header", "image at " + hex(pe.image_base) + " of size " + hex(pe.size_of_image) + " runs past 4 GiB");
  if (pe.size_of_headers > pe.size_of_image || pe.size_of_headers > file_bytes.size())
    fail("PE header", "headers size " + hex(pe.size_of_headers) + " exceeds the image or the file");
  if (pe.entry_point_rva >= pe.size_of_image)
    fail("PE header", "entry point RVA " + hex(pe.entry_point_rva) + " lies outside the image");

  if (section_count > limits::max_sections)
    fail("PE header", std::to_string(section_count) + " sections (at most " + std::to_string(limits::max_sections) + ")");
  const uint64_t table_at = opt_at + optional_size;
  const uint64_t table_end = table_at + uint64_t(section_count) * sec::size;
  headers.need(table_at, table_end - table_at, "section table");
  if (table_end > pe.size_of_headers)
    fail("PE header", "section table ends at offset " + hex(table_end) + ", past the headers size " +
                          hex(pe.size_of_headers));
  pe.sections = read_sections(file, table_at, section_count, pe);

  DataDirectory directories[opt::max_directories];
  for (uint32_t i = 0; i < directory_count; ++i) {
    directories[i].rva = headers.u32(opt_at + opt::data_directories + 8 * i, "data directory");
    directories[i].size = headers.u32(opt_at + opt::data_directories + 8 * i + 4, "data directory");
  }

  lay_out(pe, file_bytes);
  const Window image(pe.image, 0, pe.image.size(), "image", "RVA", "the image");
  read_exports(pe, image, directories[dir::exports]);
  read_imports(pe, image, directories[dir::imports]);
  read_resources(pe, image, directories[dir::resources]);
  read_relocations(pe, image, directories[dir::relocations]);
  if (directories[dir::tls].present()) {
    const Window tls = image_detail::directory_window(image, directories[dir::tls], "TLS directory");
    tls.need(directories[dir::tls].rva, 24, "TLS directory");
    pe.has_tls = true;
    pe.tls_directory_rva = directories[dir::tls].rva;
  }
  return pe;
}

namespace image_detail {

// A directory with an RVA but size 0 fails here, so callers test present() first to let absent
// ones through. The returned window is still addressed by image RVA, not from 0: readers pass
// dir.rva plus an offset.
Window directory_window(const Window& image, DataDirectory dir, const std::string& context) {
  if (dir.size == 0) fail(context, "RVA " + hex(dir.rva) + " with a declared size of 0");
  if (!image.holds(dir.rva, dir.size))
    fail(context, "RVA " + hex(dir.rva) + " (" + hex(dir.size) + " bytes) lies outside the image");
  return image.sub(dir.rva, dir.size, context, context, "the directory");
}

}  // namespace image_detail
}  // namespace gaugehost
