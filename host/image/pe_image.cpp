// Lookups on a parsed image, and reading a module file from disk.
#include "image/pe_image.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "image/bounded_reader.h"

namespace gaugehost {

// Linear search that returns the first match. Symbols exported by ordinal only have an empty name,
// so an empty argument finds the first of those. The pointer refers into exports and lasts only
// while that vector is unchanged.
const ExportedSymbol* PeImage::find_export(std::string_view name) const {
  for (const ExportedSymbol& symbol : exports)
    if (symbol.name == name) return &symbol;
  return nullptr;
}

// Language is not compared: when a resource exists in several languages, the first one in the list
// is returned.
const ResourceEntry* PeImage::find_resource(uint32_t type, uint32_t id) const {
  for (const ResourceEntry& entry : resources)
    if (entry.type == type && entry.id == id) return &entry;
  return nullptr;
}

// Returns a view into image, not a copy, so it must not outlive this PeImage or a change to that
// vector.
std::span<const uint8_t> PeImage::resource_data(const ResourceEntry& entry) const {
  // parse_pe checked every entry it made; this guards entries made by hand.
  if (uint64_t(entry.data_rva) + entry.size > image.size())
    image_detail::fail("resource", "data at RVA " + image_detail::hex(entry.data_rva) + " lies outside the image");
  return std::span<const uint8_t>(image).subspan(entry.data_rva, entry.size);
}

// The range is half-open: a section at 0x1000 with 0x200 mapped bytes holds 0x11ff but not 0x1200.
// RVAs in the headers or in gaps between sections give null.
const Section* PeImage::section_at(uint32_t rva) const {
  for (const Section& section : sections)
    if (rva >= section.virtual_address && uint64_t(rva) < uint64_t(section.virtual_address) + section.mapped_size())
      return &section;
  return nullptr;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error) image_detail::fail(path, error.message());
  if (!std::filesystem::is_regular_file(status)) image_detail::fail(path, "not a regular file");
  // The size is compared with the limit before the buffer is allocated.
  const uint64_t size = std::filesystem::file_size(path, error);
  if (error) image_detail::fail(path, error.message());
  if (size > limits::max_file_size)
    image_detail::fail(path, std::to_string(size) + " bytes is more than a module file may hold (64 MiB)");

  std::ifstream in(path, std::ios::binary);
  if (!in) image_detail::fail(path, std::strerror(errno));
  std::vector<uint8_t> bytes(size);
  // A file that shrank since its size was taken makes the read fail; one that grew leaves a byte
  // for peek to find. An empty file passes and gives an empty vector.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size)) || in.peek() != std::ifstream::traits_type::eof())
    image_detail::fail(path, "could not read the whole file (changed while reading?)");
  return bytes;
}

}  // namespace gaugehost
