// The export directory: the module's name and the symbols it offers, by
// ordinal and, where given, by name.
#include "image/pe_directories.h"

namespace gaugehost::image_detail {

namespace {
namespace export_table {  // export directory table
// Reads the export directory in two steps: it validates the header's counts and the three tables
// they describe, then joins names to functions and appends one ExportedSymbol per used slot. Two
// windows with the same message prefix are in play: tables and forwarder texts must lie inside the
// directory, while the module and export names may lie anywhere in the image. These constants are
// byte offsets into the 40-byte table that starts the directory.
constexpr uint32_t size = 40;
constexpr uint32_t name = 12, ordinal_base = 16, function_count = 20, name_count = 24, functions = 28, names = 32,
                   name_ordinals = 36;
}  // namespace export_table
}  // namespace

void read_exports(PeImage& pe, const Window& whole_image, DataDirectory dir) {
  // A module without exports is valid; pe is left as it was.
  if (!dir.present()) return;
  const std::string context = "export directory";
  const Window directory = directory_window(whole_image, dir, context);
  const Window image = whole_image.renamed(context);
  const uint64_t at = dir.rva;
  directory.need(at, export_table::size, "export directory table");

  const uint32_t name_rva = directory.u32(at + export_table::name, "table");
  if (name_rva != 0) pe.export_dll_name = image.cstring(name_rva, "module name", limits::max_name_length);

  const uint32_t base = directory.u32(at + export_table::ordinal_base, "table");
  const uint32_t function_count = directory.u32(at + export_table::function_count, "table");
  const uint32_t name_count = directory.u32(at + export_table::name_count, "table");
  // This cap comes before anything is sized or looped by the count.
  if (function_count > limits::max_exports)
    fail(context, std::to_string(function_count) + " functions (at most " + std::to_string(limits::max_exports) + ")");
  if (name_count > function_count)
    fail(context, std::to_string(name_count) + " names for " + std::to_string(function_count) + " functions");
  // The sum is 64-bit so that a large base cannot wrap past the test. Base 1 with 65535 functions
  // ends at 65535 and passes; one more function ends at 65536 and is rejected.
  if (function_count != 0 && uint64_t(base) + function_count - 1 > 0xffff)
    fail(context, "ordinals " + std::to_string(base) + " to " + std::to_string(uint64_t(base) + function_count - 1) +
                      " do not fit 16 bits");

  // The three tables belong to the directory: a count that runs them past its
  // declared size is malformed, not a reason to read further.
  const uint32_t functions = directory.u32(at + export_table::functions, "table");
  const uint32_t names = directory.u32(at + export_table::names, "table");
  const uint32_t name_ordinals = directory.u32(at + export_table::name_ordinals, "table");
  // A table with a count of 0 is not checked, as its RVA may then be 0 or meaningless.
  if (function_count) directory.need(functions, 4ull * function_count, "address table");
  if (name_count) {
    directory.need(names, 4ull * name_count, "name pointer table");
    directory.need(name_ordinals, 2ull * name_count, "ordinal table");
  }

  // Indexed by position in the address table, not by ordinal; slots that no name refers to stay
  // empty.
  std::vector<std::string> name_of(function_count);
  for (uint32_t i = 0; i < name_count; ++i) {
    // The ordinal table holds indexes without the base: with base 5, an entry of 2 names the
    // function whose ordinal is 7.
    const uint32_t index = directory.u16(name_ordinals + 2ull * i, "ordinal table");
    if (index >= function_count)
      fail(context, "name " + std::to_string(i) + " refers to function " + std::to_string(index) + " of " +
                        std::to_string(function_count));
    const uint32_t text = directory.u32(names + 4ull * i, "name pointer table");
    name_of[index] = image.cstring(text, "export name", limits::max_name_length);
  }

  for (uint32_t i = 0; i < function_count; ++i) {
    const uint32_t rva = directory.u32(functions + 4ull * i, "address table");
    if (rva == 0) continue;  // an unused ordinal
    // The ordinal comes from the slot's position, so skipped slots still count: base 10 with the
    // middle one of three slots unused gives ordinals 10 and 12.
    ExportedSymbol symbol{.name = name_of[i], .ordinal = base + i, .rva = rva, .forwarder = {}};
    if (rva >= pe.size_of_image)
      fail(context, "export " + std::to_string(symbol.ordinal) + " at RVA " + hex(rva) + " lies outside the image");
    // An address inside the export directory is the text "DLL.function" of a forwarder.
    if (directory.holds(rva, 1)) symbol.forwarder = directory.cstring(rva, "forwarder", limits::max_name_length);
    pe.exports.push_back(std::move(symbol));
  }
}

}  // namespace gaugehost::image_detail
