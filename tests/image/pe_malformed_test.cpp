// Malformed module files: each case breaks one thing in the valid test DLL
// and expects a LoadError whose message names that thing.
#include <gtest/gtest.h>

#include <functional>

#include "image/pe_image.h"
#include "pe_builder.h"

namespace gaugehost {
namespace {

using test::TestDll;

// Header field offsets in the file.
constexpr size_t e_lfanew = 0x3c;
// The COFF header follows the 4-byte PE signature, so machine is at 0x44, section_count at 0x46
// and optional_size at 0x54.
constexpr size_t machine = TestDll::coff, section_count = TestDll::coff + 2, optional_size = TestDll::coff + 16;
// Offsets within a PE32 optional header, which starts at 0x58 here: image_base is at 0x74 and
// size_of_image at 0x90.
constexpr size_t magic = TestDll::optional, entry_point = TestDll::optional + 16, image_base = TestDll::optional + 28,
                 section_alignment = TestDll::optional + 32, size_of_image = TestDll::optional + 56,
                 size_of_headers = TestDll::optional + 60;
// A directory entry is 8 bytes, the RVA and then the size. For relocations, index 5, the RVA is at
// 0xb8 + 40 = 0xe0 and the size at 0xe4.
constexpr size_t directory_rva(uint32_t index) { return TestDll::data_directory(index); }
constexpr size_t directory_size(uint32_t index) { return TestDll::data_directory(index) + 4; }
// Positions in the data directory array, fixed by the PE format.
constexpr uint32_t exports = 0, imports = 1, resources = 2, relocations = 5;
// Section header fields, by section index (0 .text ... 5 .reloc).
size_t virtual_size(int s) { return TestDll::section_table + 40 * s + 8; }
// For .reloc this gives 0x138 + 200 + 12 = 0x20c.
size_t virtual_address(int s) { return TestDll::section_table + 40 * s + 12; }
size_t raw_size(int s) { return TestDll::section_table + 40 * s + 16; }
// These helpers count sections from 0 while the parser's messages count from 1, so a change
// through raw_offset(4) is reported as section 5 (.rsrc).
size_t raw_offset(int s) { return TestDll::section_table + 40 * s + 20; }

// One row of the table below. mutate gets a freshly built DLL and damages it in place, name
// becomes part of the test's name, and message is looked for inside the error text.
struct Case {
  const char* name;
  std::function<void(TestDll&)> mutate;
  const char* message;  // a part of the expected message
};

// The position is a file offset, as for header fields. Structures inside sections are patched
// through the put16_rva and put32_rva members, which take an RVA; the two kinds of position differ
// for section data and must not be mixed.
void put16(TestDll& d, size_t at, uint16_t v) { test::put16(d.file, at, v); }
void put32(TestDll& d, size_t at, uint32_t v) { test::put32(d.file, at, v); }

// Makes the image end right after the eight non-NUL filler bytes.
void tighten(TestDll& d) {
  // The filler starts at 0x601c and is 8 bytes long, so the image now ends at 0x6024.
  put32(d, size_of_image, d.tight_image_size);
  // 0x6000 is the RVA of .reloc. Its virtual size is set to match the new end, because a section
  // reaching past the image is an error of its own and would hide the one being tested.
  put32(d, virtual_size(5), d.tight_image_size - 0x6000);
}

// The lambdas capture nothing and read positions from the DLL they are given, since the table
// exists before any DLL is built. Many values sit just past a limit: .data at 0x3000 with size
// 0x1001 ends at 0x4001, one byte into .bss, and an import directory of 0x3c bytes at 0x6ff0 ends
// at 0x702c, beyond 0x7000. Others aim at 32-bit wraparound: base 0xffffc000 plus 0x7000 is
// 0x100003000. In the huge resource table, 0xffff ids and the one named type add up to 65536
// entries.
const Case cases[] = {
    // Headers
    {"bad DOS signature", [](TestDll& d) { put16(d, 0, 0x5a4e); }, "not a PE file: bad DOS signature"},
    {"PE header beyond the file", [](TestDll& d) { put32(d, e_lfanew, 0xfffffff0); },
     "PE signature at offset 0xfffffff0 lies outside the file"},
    {"bad PE signature", [](TestDll& d) { put32(d, TestDll::pe_offset, 0x4551); }, "bad PE signature at offset 0x40"},
    {"not i386", [](TestDll& d) { put16(d, machine, 0x8664); }, "machine 0x8664 is not i386"},
    {"PE32+", [](TestDll& d) { put16(d, magic, 0x20b); }, "64-bit PE32+ image"},
    {"unknown optional header magic", [](TestDll& d) { put16(d, magic, 0x107); }, "magic 0x107 is not PE32"},
    {"optional header too short", [](TestDll& d) { put16(d, optional_size, 64); }, "64 bytes is too short"},
    {"directories beyond the optional header", [](TestDll& d) { put16(d, optional_size, 96 + 8 * 4); },
     "16 data directories do not fit"},
    {"section alignment not a power of two", [](TestDll& d) { put32(d, section_alignment, 0x1800); },
     "section alignment 0x1800 is not a power of two"},
    {"image of 256 MiB", [](TestDll& d) { put32(d, size_of_image, 0x10000000); }, "image size 0x10000000"},
    {"image size 0", [](TestDll& d) { put32(d, size_of_image, 0); }, "image size 0x0"},
    {"image past 4 GiB", [](TestDll& d) { put32(d, image_base, 0xffffc000); }, "runs past 4 GiB"},
    {"headers larger than the file", [](TestDll& d) { put32(d, size_of_headers, 0x6000); },
     "headers size 0x6000 exceeds"},
    {"entry point outside the image", [](TestDll& d) { put32(d, entry_point, 0x7000); },
     "entry point RVA 0x7000 lies outside the image"},
    {"too many sections", [](TestDll& d) { put16(d, section_count, 200); }, "200 sections (at most 96)"},
    {"section table past the headers", [](TestDll& d) { put32(d, size_of_headers, 0x200); },
     "section table ends at offset 0x228"},
    // Sections
    {"raw data outside the file", [](TestDll& d) { put32(d, raw_offset(4), 0x100000); },
     "section 5 (.rsrc): raw data at offset 0x100000"},
    {"raw size wrapping 32 bits", [](TestDll& d) { put32(d, raw_size(4), 0xfffffe00); }, "lies outside the file"},
    {"section over the headers", [](TestDll& d) { put32(d, virtual_address(0), 0x200); },
     "section 1 (.text): RVA 0x200 overlaps the headers"},
    {"section past the image", [](TestDll& d) { put32(d, virtual_size(5), 0x1001); },
     "section 6 (.reloc): RVA 0x6000 + 0x1001 lies outside the image"},
    {"sections overlap", [](TestDll& d) { put32(d, virtual_size(2), 0x1001); },
     "section 4 (.bss): overlaps section 3 (.data)"},
    {"sections overlap out of order", [](TestDll& d) { put32(d, virtual_address(5), 0x1000); },
     "overlaps section 1 (.text)"},
    // Directories in general
    {"export directory outside the image", [](TestDll& d) { put32(d, directory_rva(exports), 0x8000); },
     "export directory: RVA 0x8000"},
    {"import directory across the image end", [](TestDll& d) { put32(d, directory_rva(imports), 0x6ff0); },
     "import directory: RVA 0x6ff0 (0x3c bytes) lies outside the image"},
    {"directory of size 0", [](TestDll& d) { put32(d, directory_size(relocations), 0); },
     "base relocations: RVA 0x6000 with a declared size of 0"},
    // Exports
    {"huge export count", [](TestDll& d) { d.put32_rva(d.export_dir + 20, 0x7fffffff); },
     "export directory: 2147483647 functions (at most 65536)"},
    {"export count past the directory", [](TestDll& d) { d.put32_rva(d.export_dir + 20, 100); },
     "address table at RVA 0x2028 lies outside the directory"},
    {"more names than functions", [](TestDll& d) { d.put32_rva(d.export_dir + 24, 3); }, "3 names for 2 functions"},
    {"name for a missing function", [](TestDll& d) { d.put16_rva(d.export_ordinals + 2, 2); },
     "name 1 refers to function 2 of 2"},
    {"ordinals past 16 bits", [](TestDll& d) { d.put32_rva(d.export_dir + 16, 0xffff); }, "do not fit 16 bits"},
    {"export address outside the image", [](TestDll& d) { d.put32_rva(d.export_functions, 0x9000); },
     "export 1 at RVA 0x9000 lies outside the image"},
    {"unterminated export name",
     [](TestDll& d) {
       // Without this the zero bytes after the filler would end the string and the name would be
       // accepted.
       tighten(d);
       // Redirects the first entry of the name pointer table, which holds RVAs of strings.
       d.put32_rva(d.export_names, d.filler);
     },
     "export directory: export name at RVA 0x601c is not terminated within the image"},
    // Imports
    {"no import terminator", [](TestDll& d) { put32(d, directory_size(imports), 40); },
     "descriptors run past the directory's 40 bytes without a terminator"},
    {"descriptor without a DLL name", [](TestDll& d) { d.put32_rva(d.import_dir + 12, 0); }, "has no DLL name"},
    {"descriptor without an address table", [](TestDll& d) { d.put32_rva(d.import_dir + 16, 0); },
     "descriptor of USER32.dll at RVA 0x2060 has no address table"},
    {"unterminated DLL name",
     [](TestDll& d) {
       // As for the export name, the image must end with the filler or a later zero would
       // terminate the string.
       tighten(d);
       // Offset 12 in an import descriptor is the RVA of the DLL's name; this is the first
       // descriptor, USER32.dll.
       d.put32_rva(d.import_dir + 12, d.filler);
     },
     "import directory: DLL name at RVA 0x601c is not terminated within the image"},
    {"import name outside the image", [](TestDll& d) { d.put32_rva(d.user32_lookup, 0x7ffffff0); },
     "hint of an import from USER32.dll at RVA 0x7ffffff0 lies outside the image"},
    {"import ordinal above 16 bits", [](TestDll& d) { d.put32_rva(d.user32_lookup + 4, 0x80010000); },
     "has an ordinal above 16 bits"},
    {"lookup table past the image", [](TestDll& d) { d.put32_rva(d.import_dir, 0x7000); },
     "lookup table of USER32.dll at RVA 0x7000 is not terminated within the image"},
    // Base relocations
    {"relocation block of size 0", [](TestDll& d) { d.put32_rva(d.reloc_dir + 4, 0); }, "has a bad size of 0 bytes"},
    {"relocation block of odd size", [](TestDll& d) { d.put32_rva(d.reloc_dir + 4, 11); }, "bad size of 11 bytes"},
    {"relocation block past the directory", [](TestDll& d) { d.put32_rva(d.reloc_dir + 4, 0x100); },
     "block of 256 bytes at RVA 0x6000 runs past the end of the directory"},
    {"relocation type DIR64", [](TestDll& d) { d.put16_rva(d.reloc_dir + 8, 0xa009); },
     "fixup at RVA 0x6008 has type 10"},
    {"fixup across the image end",
     [](TestDll& d) {
       // The page moves to the last one in the image, so the page itself is valid and only the
       // fixup's end is wrong.
       d.put32_rva(d.second_reloc_block, 0x6000);
       // The first entry follows the 8-byte block header. Its top 4 bits are the type, 3 for
       // HIGHLOW, and the low 12 bits the offset 0xffe. The fixup patches 4 bytes from 0x6ffe to
       // 0x7001, and the image ends at 0x7000.
       d.put16_rva(d.second_reloc_block + 8, 0x3ffe);
     },
     "fixup of RVA 0x6ffe"},
    {"relocation page outside the image", [](TestDll& d) { d.put32_rva(d.second_reloc_block, 0x7000); },
     "block for page 0x7000"},
    {"half a block header", [](TestDll& d) { put32(d, directory_size(relocations), d.reloc_dir_size + 4); },
     "block header at RVA 0x601c is cut short"},
    // Resources
    {"resource tree loop", [](TestDll& d) { d.put32_rva(d.resource_root_entries + 12, 0x80000000u); },
     "resource directory: table at RVA 0x5000 is reached twice"},
    {"type entry pointing at data", [](TestDll& d) { d.put32_rva(d.resource_root_entries + 12, 0x100); },
     "type entry at RVA 0x5018 points at data"},
    {"id table pointing at itself",
     [](TestDll& d) { d.put32_rva(d.bitmap_id_table + 20, 0x80000000u | (d.bitmap_id_table - 0x5000)); },
     "reached twice"},
    {"language entry pointing at a table",  // the language table follows the id table
     [](TestDll& d) { d.put32_rva(d.bitmap_id_table + 24 + 20, 0x80000000u | (d.bitmap_data_entry - 0x5000)); },
     "language entry at RVA 0x5080 points at a fourth level"},
    {"resource data outside the image",
     [](TestDll& d) {
       // The start stays inside the image, so a check of the start alone would miss this case.
       d.put32_rva(d.bitmap_data_entry, 0x6ff0);
       // The size follows the RVA in a data entry: 0x6ff0 + 0x100 = 0x70f0, past 0x7000.
       d.put32_rva(d.bitmap_data_entry + 4, 0x100);
     },
     "resource data of 256 bytes at RVA 0x6ff0 lies outside the image"},
    {"huge resource table", [](TestDll& d) { d.put16_rva(d.resource_dir + 14, 0xffff); },
     "table of 65536 entries"},
    {"resource name past the directory", [](TestDll& d) { d.put16_rva(d.resource_type_name, 0xffff); },
     "name of 65535 characters"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Malformed : public ::testing::TestWithParam<Case> {};

// Checking the text as well as the exception type matters: a mutation rejected for some other
// reason would otherwise pass unnoticed. An exception that isn't a LoadError is not caught here
// and fails the test through GoogleTest.
TEST_P(Malformed, IsRejectedNamingTheProblem) {
  TestDll dll = test::build_test_dll();
  GetParam().mutate(dll);
  try {
    parse_pe(dll.file);
    // FAIL records a failure and returns from the test, so accepting the damaged file can't be
    // mistaken for a pass.
    FAIL() << "accepted";
  } catch (const LoadError& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
  }
}

// Parameterised test names may hold only letters, digits and underscores and must be unique, so
// "PE32+" becomes "PE32_". Two case names that differ only in punctuation would collide.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  // The cast keeps a negative char away from isalnum, for which that would be undefined behaviour.
  for (const char* c = info.param.name; *c; ++c) name += std::isalnum(uint8_t(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Image, Malformed, ::testing::ValuesIn(cases), case_name);

// The last section's data runs to the end of the file, so every cut is caught.
TEST(MalformedImage, EveryTruncationIsRejected) {
  const TestDll dll = test::build_test_dll();
  // Steps one byte at a time through the 0x400 bytes of headers, where each field boundary counts,
  // then 0x40 at a time through the section data: 0x3ff, 0x400, 0x440. Size 0, an empty file, is
  // included; the full size is not, as that file is valid.
  for (size_t size = 0; size < dll.file.size(); size += size < 0x400 ? 1 : 0x40) {
    // A view of the first size bytes, so no cut copies the file, and dll has to outlive it.
    const std::span<const uint8_t> cut(dll.file.data(), size);
    EXPECT_THROW(parse_pe(cut), LoadError) << "cut at " << size;
  }
}

}  // namespace
}  // namespace gaugehost
