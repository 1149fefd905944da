// The import directory: for each DLL, the functions the module calls and the
// address-table slot the loader fills for each.
#include "image/pe_directories.h"

namespace gaugehost::image_detail {

namespace {
namespace descriptor {
constexpr uint32_t size = 20;
// Only these three fields are read; the two between lookup_table and name are ignored.
constexpr uint32_t lookup_table = 0, name = 12, address_table = 16;
}  // namespace descriptor

// The top bit of a lookup entry selects the form: set, the low 16 bits are an ordinal; clear, the
// entry is the RVA of a hint and name.
constexpr uint32_t by_ordinal = 0x80000000u;
}  // namespace

// Walks two nested lists, each ended by a zero entry: descriptors, one per DLL, and the lookup
// entries of each. Descriptors must stay within the directory's declared size, while names, lookup
// tables and address slots may lie elsewhere in the image and are read through the wider window.
void read_imports(PeImage& pe, const Window& whole_image, DataDirectory dir) {
  if (!dir.present()) return;
  const std::string context = "import directory";
  const Window directory = directory_window(whole_image, dir, context);
  const Window image = whole_image.renamed(context);

  for (uint64_t at = dir.rva, dlls = 0;; at += descriptor::size, ++dlls) {
    if (!directory.holds(at, descriptor::size))
      fail(context, "descriptors run past the directory's " + std::to_string(dir.size) + " bytes without a terminator");
    const uint32_t lookup = directory.u32(at + descriptor::lookup_table, "descriptor");
    const uint32_t name_rva = directory.u32(at + descriptor::name, "descriptor");
    const uint32_t slots = directory.u32(at + descriptor::address_table, "descriptor");
    if (lookup == 0 && name_rva == 0 && slots == 0) return;
    // Tested after the terminator, so exactly max_imported_dlls descriptors followed by a
    // terminator are still accepted.
    if (dlls == limits::max_imported_dlls)
      fail(context, "more than " + std::to_string(limits::max_imported_dlls) + " imported DLLs");

    if (name_rva == 0) directory.fail_at(at, "descriptor", "has no DLL name");
    const std::string dll = image.cstring(name_rva, "DLL name", limits::max_name_length);
    if (slots == 0) directory.fail_at(at, "descriptor of " + dll, "has no address table");
    // Without a separate lookup table the address table holds the names until bound.
    const uint64_t names = lookup ? lookup : slots;

    for (uint64_t i = 0;; ++i) {
      const uint64_t entry_at = names + 4 * i;
      if (!image.holds(entry_at, 4))
        fail(context, "lookup table of " + dll + " at RVA " + hex(names) + " is not terminated within the image");
      const uint32_t entry = image.u32(entry_at, "lookup table of " + dll);
      if (entry == 0) break;
      if (pe.imports.size() == limits::max_imports)
        fail(context, "more than " + std::to_string(limits::max_imports) + " imported functions");

      // Entry i of the lookup table pairs with slot i of the address table: with slots at 0x2000,
      // entry 3 is filled at 0x200c. The sum is narrowed to 32 bits here, but the next line checks
      // the full 64-bit value before the function is stored.
      ImportedFunction function{.dll = dll, .name = {}, .iat_rva = uint32_t(slots + 4 * i)};
      image.need(slots + 4 * i, 4, "address table slot of " + dll);
      if (entry & by_ordinal) {
        // Bits 16 to 30 must be clear: 0x8000000c becomes "#12", while 0x8001000c is rejected.
        if (entry & 0x7fff0000u) image.fail_at(entry_at, "import from " + dll, "has an ordinal above 16 bits");
        function.name = "#" + std::to_string(entry & 0xffffu);
      } else {
        // The name follows a 2-byte hint, which must lie in the image but whose value is not used.
        image.need(entry, 2, "hint of an import from " + dll);
        function.name = image.cstring(uint64_t(entry) + 2, "name of an import from " + dll, limits::max_name_length);
      }
      pe.imports.push_back(std::move(function));
    }
  }
}

}  // namespace gaugehost::image_detail
