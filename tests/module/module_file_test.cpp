// Checks on the built module files themselves: what a 1998-era panel host and
// Windows loader will see before any code runs, and which instructions the
// code uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "image/pe_image.h"

namespace {

using gaugehost::PeImage;

constexpr uint32_t RESOURCE_BITMAP = 2;
constexpr uint32_t RESOURCE_VERSION = 16;
constexpr uint32_t LANGUAGE_US_ENGLISH = 0x0409;

struct BitmapSize {
  uint32_t id;
  int32_t width;
  int32_t height;
};

// The parameter of each test below. `file` serves twice: as the file name under ZARN_DIST_DIR and
// as the name the export table must carry. `bitmaps` must list the full set of bitmap resources,
// since an id missing from either side fails the comparison.
struct ModuleFile {
  std::string file;
  std::string product_name;
  std::vector<BitmapSize> bitmaps;
};

// Knob frame k is bitmap 8192 + 3k.
std::vector<BitmapSize> with_knob_frames(std::vector<BitmapSize> bitmaps, int frames, int32_t width,
                                         int32_t height) {
  // Eight frames give ids 8192, 8195 and so on to 8213; ten end at 8219.
  for (int k = 0; k < frames; ++k) bitmaps.push_back({8192u + 3u * k, width, height});
  return bitmaps;
}

const ModuleFile TRANSPONDER{"Zarn.transponder.gau", "Quorvel transponder panel",
                             with_knob_frames({{4096, 490, 130}}, 8, 32, 31)};
const ModuleFile RADIO{"Zarn.radio.gau", "Quorvel radio panel",
                       with_knob_frames({{4096, 300, 300}, {12288, 28, 34}}, 10, 30, 30)};

// Every other registered gauge (ZARN_REGISTERED_GAUGES: comma-separated
// "name:art folder" pairs, from the zarn_gauge lines) is checked the same way, expecting the
// bitmaps its art folder holds: the ids its bitmaps.rc names, the sizes of the
// files drawn. Its product name is its own (empty here: any non-empty name).
std::vector<ModuleFile> other_registered_modules() {
  std::vector<ModuleFile> modules;
  std::istringstream registered(ZARN_REGISTERED_GAUGES);
  for (std::string entry; std::getline(registered, entry, ',');) {
    const std::string name = entry.substr(0, entry.find(':'));
    // For "a:b" the name is "a" and the folder "b". An entry without a colon uses its whole text
    // for both, because npos + 1 wraps to 0.
    const std::string art = std::string(ZARN_ART_OUT_DIR) + "/" + entry.substr(entry.find(':') + 1);
    ModuleFile module{name + ".gau", "", {}};
    // These two are already checked against the sizes and product names written out above, so they
    // are not run a second time.
    if (module.file == TRANSPONDER.file || module.file == RADIO.file) continue;
    // If the list can't be opened the loop reads nothing and `bitmaps` stays empty. The bitmap
    // test then fails, as it wants at least one id in the module and the same ids on both sides.
    std::ifstream lines(art + "/bitmaps.rc");
    const std::regex bitmap_line(R"re(^(\d+) BITMAP "([^"]+)")re");
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, bitmap_line)) continue;
      std::vector<uint8_t> file = gaugehost::read_file(art + "/" + m[2].str());
      const size_t file_header = 14;  // BITMAPFILEHEADER, then the resource's bytes
      gaugehost::Dib dib = gaugehost::parse_dib({file.begin() + file_header, file.end()});
      module.bitmaps.push_back({uint32_t(std::stoul(m[1].str())), dib.width, dib.height});
    }
    modules.push_back(module);
  }
  return modules;
}

// GoogleTest finds this by argument-dependent lookup and prints the file name for a failing
// parameter instead of its raw bytes.
void PrintTo(const ModuleFile& module, std::ostream* out) { *out << module.file; }

std::string path_of(const ModuleFile& module) { return std::string(ZARN_DIST_DIR) + "/" + module.file; }

class ModuleFileTest : public testing::TestWithParam<ModuleFile> {
 protected:
  // Runs before each test, so every check reads and parses the module afresh and shares no state
  // with the others.
  void SetUp() override {
    bytes_ = gaugehost::read_file(path_of(GetParam()));
    image_ = gaugehost::parse_pe(bytes_);
  }
  std::vector<uint8_t> bytes_;
  PeImage image_;
};

// The count of two, together with finding both names, rules out any further export. The ordinals
// are checked as well, so swapping the two records in the export list fails even though both names
// are still there.
TEST_P(ModuleFileTest, ExportsOnlyItsTwoDataRecordsUnderItsFileName) {
  EXPECT_EQ(image_.export_dll_name, GetParam().file);
  ASSERT_EQ(image_.exports.size(), 2u);
  struct Expected {
    const char* name;
    uint32_t ordinal;
  };
  for (Expected expected : {Expected{"ImportTable", 1}, Expected{"Linkage", 2}}) {
    SCOPED_TRACE(expected.name);
    const gaugehost::ExportedSymbol* symbol = image_.find_export(expected.name);
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(symbol->ordinal, expected.ordinal);
    // Data, not a routine: the host writes ImportTable, so both lie in
    // writable, non-executable storage.
    const gaugehost::Section* section = image_.section_at(symbol->rva);
    ASSERT_NE(section, nullptr);
    EXPECT_FALSE(section->executable()) << section->name;
    EXPECT_TRUE(section->writable()) << section->name;
  }
}

TEST_P(ModuleFileTest, ImportsNothingButWsprintfA) {
  // Stops here unless there is exactly one import, which also keeps the [0] lookups below in
  // range.
  ASSERT_EQ(image_.imports.size(), 1u);
  std::string dll = image_.imports[0].dll;
  // The Windows loader ignores case in DLL names, so the name is compared in capitals. The
  // function name below is compared exactly, as export lookup by name is case-sensitive. Taking
  // unsigned char keeps toupper defined for bytes above 0x7F.
  std::transform(dll.begin(), dll.end(), dll.begin(), [](unsigned char c) { return std::toupper(c); });
  EXPECT_EQ(dll, "USER32.DLL");
  EXPECT_EQ(image_.imports[0].name, "wsprintfA");
}

TEST_P(ModuleFileTest, HeaderSuitsAnOldLoader) {
  EXPECT_EQ(image_.machine, 0x14c);
  EXPECT_TRUE(image_.characteristics & 0x2000) << "not marked as a DLL";
  EXPECT_EQ(image_.subsystem, 2);  // Windows GUI
  // A Windows loader refuses an image that asks for a newer subsystem version than its own, so 4.0
  // keeps the module loadable on Windows 95 and NT 4.
  EXPECT_EQ(image_.major_subsystem_version, 4);
  EXPECT_EQ(image_.minor_subsystem_version, 0);
  EXPECT_EQ(image_.major_os_version, 4);
  EXPECT_EQ(image_.minor_os_version, 0);
  // A link time here would make the file's bytes differ from one build to the next.
  EXPECT_EQ(image_.timestamp, 0u);
  // Windows before Vista does not set up static thread-local storage for a DLL loaded at run time
  // with LoadLibrary.
  EXPECT_FALSE(image_.has_tls);
  EXPECT_FALSE(image_.relocations.empty()) << "the module could not load at another base";
  const gaugehost::Section* entry = image_.section_at(image_.entry_point_rva);
  ASSERT_NE(entry, nullptr) << "no entry routine";
  EXPECT_TRUE(entry->executable());
}

// Code is read-only, constant data (bitmaps and version record included) is
// read-only, and only what the host or loader writes is writable.
TEST_P(ModuleFileTest, SectionsHaveTheFlagsOfWhatTheyHold) {
  constexpr uint32_t CODE = 0x20, DATA = 0x40, ZEROED = 0x80, DISCARDABLE = 0x02000000, EXECUTE = 0x20000000,
                     READ = 0x40000000, WRITE = 0x80000000;
  // These are full flag words, for example 0x60000020 for .text. A new kind of section has to be
  // added here with its flags before a module may contain it.
  const std::map<std::string, uint32_t> expected{
      {".text", CODE | EXECUTE | READ},    {".data", DATA | READ | WRITE},  // the records the host writes
      {".rdata", DATA | READ},             {".bss", ZEROED | READ | WRITE},
      {".edata", DATA | READ},             {".idata", DATA | READ | WRITE},  // the loader fills the imports
      {".rsrc", DATA | READ},              {".reloc", DATA | READ | DISCARDABLE},
  };
  ASSERT_FALSE(image_.sections.empty());
  for (const gaugehost::Section& section : image_.sections) {
    SCOPED_TRACE(section.name);
    // Only sections that are present are looked up, so a module may lack some of the listed ones,
    // but an unlisted name fails.
    auto flags = expected.find(section.name);
    ASSERT_NE(flags, expected.end()) << "a section the module should not have";
    // The whole word must match, so an extra bit fails too: a writable .text would read
    // 0xE0000020.
    EXPECT_EQ(section.characteristics, flags->second) << std::hex << "0x" << section.characteristics;
  }
}

TEST_P(ModuleFileTest, CarriesItsVersionRecord) {
  const gaugehost::ResourceEntry* entry = image_.find_resource(RESOURCE_VERSION, 1);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->language, LANGUAGE_US_ENGLISH);
  // Counts by type alone, so a second version record under another id or language is caught
  // although the lookup above would still succeed.
  size_t version_resources = std::count_if(image_.resources.begin(), image_.resources.end(),
                                           [](const auto& r) { return r.type == RESOURCE_VERSION; });
  EXPECT_EQ(version_resources, 1u);

  gaugehost::VersionInfo version = gaugehost::parse_version_resource(image_.resource_data(*entry));
  // The project's version, major.minor.patch.0 in two 32-bit halves.
  constexpr uint32_t version_ms = ZARN_VERSION_MAJOR << 16 | ZARN_VERSION_MINOR;
  // The low half stays 0 as the fourth part of the version. Version 1.2.3 gives 0x00010002 in the
  // upper word and 0x00030000 in this one.
  constexpr uint32_t version_ls = ZARN_VERSION_PATCH << 16;
  EXPECT_EQ(version.file_version_ms, version_ms);
  EXPECT_EQ(version.file_version_ls, version_ls);
  EXPECT_EQ(version.product_version_ms, version_ms);
  EXPECT_EQ(version.product_version_ls, version_ls);
  EXPECT_EQ(version.flags_mask, 0x3Fu);
  EXPECT_EQ(version.flags, 0u);
  // VOS_DOS_WINDOWS32 in the Windows headers; the file type 2 on the next line is VFT_DLL.
  EXPECT_EQ(version.os, 0x00010004u);
  EXPECT_EQ(version.file_type, 2u);
  EXPECT_EQ(version.file_subtype, 0u);
  EXPECT_EQ(version.date_ms, 0u);
  EXPECT_EQ(version.date_ls, 0u);
  // Language 0409 and code page 04b0 (1200) in hexadecimal. The translation entry checked at the
  // end must name the same pair, because Windows programs build this key from it to find the
  // strings.
  EXPECT_EQ(version.string_table_key, "040904b0");
  std::string product_name = GetParam().product_name;
  // Without a name to expect, the module's own is taken over, so the comparison below still checks
  // the other strings, their order and that there are no extra ones.
  if (product_name.empty()) {
    for (const auto& [key, value] : version.strings)
      if (key == "ProductName") product_name = value;
    EXPECT_FALSE(product_name.empty()) << "no product name";
  }
  std::vector<std::pair<std::string, std::string>> strings{
      {"FileDescription", "Flight Simulator 98 Gauge"},
      {"FileVersion", ZARN_VERSION},
      {"ProductName", product_name},
      {"ProductVersion", ZARN_VERSION},
  };
  EXPECT_EQ(version.strings, strings);
  // The code page is in the upper half and the language in the lower, giving 0x04B00409.
  EXPECT_EQ(version.translations, std::vector<uint32_t>{1200u << 16 | LANGUAGE_US_ENGLISH});
}

TEST_P(ModuleFileTest, CarriesItsBitmapsInOnePaletteForm) {
  std::vector<uint32_t> ids;
  for (const auto& r : image_.resources)
    if (r.type == RESOURCE_BITMAP) ids.push_back(r.id);
  std::vector<uint32_t> expected_ids;
  for (const BitmapSize& b : GetParam().bitmaps) expected_ids.push_back(b.id);
  // Sorting makes the order of the resources irrelevant but keeps duplicates, so an id stored
  // twice still fails.
  std::sort(ids.begin(), ids.end());
  std::sort(expected_ids.begin(), expected_ids.end());
  EXPECT_EQ(ids, expected_ids);
  EXPECT_FALSE(ids.empty());

  std::vector<uint32_t> first_palette;
  for (const BitmapSize& expected : GetParam().bitmaps) {
    SCOPED_TRACE("bitmap " + std::to_string(expected.id));
    const gaugehost::ResourceEntry* entry = image_.find_resource(RESOURCE_BITMAP, expected.id);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->language, LANGUAGE_US_ENGLISH);
    gaugehost::Dib dib = gaugehost::parse_dib(image_.resource_data(*entry));
    EXPECT_EQ(dib.header_size, 40u);
    EXPECT_EQ(dib.bit_count, 8);
    EXPECT_EQ(dib.compression, 0u);  // BI_RGB
    EXPECT_EQ(dib.width, expected.width);
    // In a DIB header a positive height means bottom-up rows and a negative one top-down, so
    // comparing with the positive size checks both the size and the row order.
    EXPECT_EQ(dib.height, expected.height) << "rows must be stored bottom-up, at this size";
    EXPECT_EQ(dib.colours_used, 256u);
    EXPECT_EQ(dib.colours_important, 256u);
    ASSERT_EQ(dib.palette.size(), 256u);
    // The first bitmap listed sets the palette that the later ones are held to.
    if (first_palette.empty()) first_palette = dib.palette;
    EXPECT_EQ(dib.palette, first_palette) << "every bitmap of a module shares one colour table";
  }
}

// Runs the cross objdump over a module and returns its disassembly.
std::string disassembly_of(const std::string& path) {
  // Without the raw bytes, the mnemonic comes straight after the address, where the test's line
  // pattern expects it. The quotes keep a path with spaces in one piece for the shell.
  std::string command = std::string(ZARN_OBJDUMP) + " -d --no-show-raw-insn '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  // An empty text fails the caller's check for the .text heading, so a tool that did not run can't
  // pass as a module without offending instructions.
  if (pipe == nullptr) return {};
  std::string text;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
  pclose(pipe);
  return text;
}

// The module must run on an original Pentium: no P6 conditional moves or
// flag-setting FPU compares, no MMX/SSE registers, and none of the later
// instructions a compiler may slip in (multi-byte NOPs, ud2, fisttp, CET
// markers, fences, sysenter).
TEST_P(ModuleFileTest, UsesOnlyOriginalPentiumInstructions) {
  std::string text = disassembly_of(path_of(GetParam()));
  ASSERT_NE(text.find("Disassembly of section .text"), std::string::npos) << "objdump gave:\n" << text;

  // Matches "address: mnemonic operands". Headings and labels such as "10001000 <name>:" have no
  // colon right after the address and are skipped.
  const std::regex instruction_line(R"(^\s*[0-9a-f]+:\s+(\S+)\s*(.*)$)");
  // Must match the whole mnemonic: fcomi and fucomip are caught, while the older fcom and fcomp
  // pass.
  const std::regex post_p5_mnemonic(
      R"(^(cmov\w+|fcmov\w+|fu?comip?|fisttp\w*|ud2|endbr(32|64)|sysenter|sysexit|rdpmc|)"
      R"([lsm]fence|prefetch\w*|movnti|movbe|popcnt|lzcnt|tzcnt|crc32\w*|emms|femms)$)");
  const std::regex vector_register(R"(%(x|y|z)?mm\d+)");
  std::vector<std::string> offending;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, instruction_line)) continue;
    std::string mnemonic = m[1];
    std::string operands = m[2];
    // A plain one-byte "nop" is fine; a "nop" with an operand is the P6 0F 1F form.
    bool p6_nop = mnemonic.rfind("nop", 0) == 0 && (mnemonic != "nop" || !operands.empty());
    // Mnemonics starting with "nop" are judged by form alone: "nop" passes, "nopw 0x0(%eax)" does
    // not.
    bool banned = mnemonic.rfind("nop", 0) == 0 ? p6_nop : std::regex_match(mnemonic, post_p5_mnemonic);
    if (banned || std::regex_search(operands, vector_register)) offending.push_back(line);
  }
  // The message is built only on failure, and it lists the complete lines so that each address can
  // be looked up.
  EXPECT_TRUE(offending.empty()) << "post-P5 instructions:\n" << [&] {
    std::string all;
    for (const auto& l : offending) all += l + "\n";
    return all;
  }();
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleFileTest, testing::Values(TRANSPONDER, RADIO),
                         [](const testing::TestParamInfo<ModuleFile>& info) {
                           return info.param.file == TRANSPONDER.file ? std::string("Transponder")
                                                                      : std::string("Radio");
                         });

}  // namespace

INSTANTIATE_TEST_SUITE_P(Registered, ModuleFileTest, testing::ValuesIn(other_registered_modules()),
                         [](const testing::TestParamInfo<ModuleFile>& info) {
                           // Test names may hold only letters, digits and underscores, so ".gau"
                           // is cut off and the rest replaced: "Zarn.radio.gau" would become
                           // "Zarn_radio". Names that differ only in punctuation would collide,
                           // which GoogleTest refuses.
                           std::string name = info.param.file.substr(0, info.param.file.size() - 4);
                           std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                           return name;
                         });
