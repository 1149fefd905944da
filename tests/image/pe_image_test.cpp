// A valid module file read into plain data, the lookups on it, its summary
// text, and reading files from disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "image/pe_image.h"
#include "pe_builder.h"
#include "scratch.h"

namespace gaugehost {
namespace {

using test::TestDll;

// Google Test builds a new fixture for each test, so a test may patch its own dll without
// affecting the others. pe is parsed once, before the test body runs, and a test that edits
// dll.file has to call parse_pe again to see the change.
struct ValidDll : ::testing::Test {
  TestDll dll = test::build_test_dll();
  // Members initialise in declaration order, so dll has to stay above pe.
  PeImage pe = parse_pe(dll.file);
};

TEST_F(ValidDll, HeadersAndSections) {
  EXPECT_EQ(pe.machine, 0x14c);
  EXPECT_EQ(pe.image_base, TestDll::image_base);
  EXPECT_EQ(pe.size_of_image, TestDll::size_of_image);
  EXPECT_EQ(pe.entry_point_rva, TestDll::entry_point);
  EXPECT_EQ(pe.subsystem, 2);
  EXPECT_EQ(pe.major_subsystem_version, 4);
  EXPECT_FALSE(pe.has_tls);

  // ASSERT rather than EXPECT: the loop below indexes six sections and must not run on a shorter
  // vector.
  ASSERT_EQ(pe.sections.size(), 6u);
  const char* names[] = {".text", ".rdata", ".data", ".bss", ".rsrc", ".reloc"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(pe.sections[i].name, names[i]);
    // Sections sit one 0x1000 page apart: .text at 0x1000, .bss at 0x4000, .reloc at 0x6000, which
    // ends the image at 0x7000.
    EXPECT_EQ(pe.sections[i].virtual_address, 0x1000u * (i + 1));
  }
  EXPECT_TRUE(pe.sections[0].executable() && pe.sections[0].readable() && !pe.sections[0].writable());
  EXPECT_TRUE(pe.sections[2].writable() && !pe.sections[2].executable());

  // Laid out at RVAs: headers and raw data copied, .bss and the tails zero.
  ASSERT_EQ(pe.image.size(), TestDll::size_of_image);
  // The section table starts at 0x138 and its six 40-byte headers end at 0x228; rounded up to the
  // file alignment of 0x200, the headers take 0x400 bytes.
  EXPECT_TRUE(std::equal(dll.file.begin(), dll.file.begin() + 0x400, pe.image.begin()));
  EXPECT_EQ(pe.image[0x1000], 0xb8);  // mov eax, 1
  // Reads through the RVA of the Linkage export, so it holds only if .data was copied to its
  // virtual address and not left at its file offset.
  EXPECT_EQ(test::get32(pe.image, 0x3010), 19u);
  EXPECT_TRUE(std::all_of(pe.image.begin() + 0x4000, pe.image.begin() + 0x5000, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(pe.image.begin() + 0x400, pe.image.begin() + 0x1000, [](uint8_t b) { return b == 0; }));
}

TEST_F(ValidDll, ExportsImportsRelocations) {
  EXPECT_EQ(pe.export_dll_name, "test.gau");
  ASSERT_EQ(pe.exports.size(), 2u);
  EXPECT_EQ(pe.exports[0].name, "ImportTable");
  EXPECT_EQ(pe.exports[0].ordinal, 1u);
  EXPECT_EQ(pe.exports[0].rva, 0x3000u);
  EXPECT_EQ(pe.exports[1].name, "Linkage");
  EXPECT_EQ(pe.exports[1].ordinal, 2u);
  EXPECT_TRUE(pe.exports[1].forwarder.empty());
  ASSERT_NE(pe.find_export("Linkage"), nullptr);
  EXPECT_EQ(pe.find_export("Linkage")->rva, 0x3010u);
  // Export names match by exact case.
  EXPECT_EQ(pe.find_export("linkage"), nullptr);

  ASSERT_EQ(pe.imports.size(), 3u);
  EXPECT_EQ(pe.imports[0].dll + "!" + pe.imports[0].name, "USER32.dll!wsprintfA");
  // An import by ordinal has no name of its own, so the parser supplies "#" and the number.
  EXPECT_EQ(pe.imports[1].dll + "!" + pe.imports[1].name, "USER32.dll!#12");
  // Address table slots are 4 bytes in PE32, and these two imports share a DLL.
  EXPECT_EQ(pe.imports[1].iat_rva, pe.imports[0].iat_rva + 4);
  EXPECT_EQ(pe.imports[2].dll + "!" + pe.imports[2].name, "KERNEL32.dll!GetTickCount");
  // The code calls through the wsprintfA slot.
  EXPECT_EQ(test::get32(pe.image, 0x1010), TestDll::image_base + pe.imports[0].iat_rva);

  // Vector equality also checks the order, which is that of the relocation directory.
  EXPECT_EQ(pe.relocations, dll.fixups);  // the ABSOLUTE padding entry adds nothing
}

TEST_F(ValidDll, ResourcesByNumberOnly) {
  ASSERT_EQ(pe.resources.size(), 2u);  // the named type is checked but not listed
  const ResourceEntry* bitmap = pe.find_resource(RESOURCE_BITMAP, 4096);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->language, 0x409u);
  const auto expected = test::make_dib(5, 3, 16);
  auto data = pe.resource_data(*bitmap);
  // The four-iterator form also fails when the lengths differ.
  EXPECT_TRUE(std::equal(data.begin(), data.end(), expected.begin(), expected.end()));

  const ResourceEntry* version = pe.find_resource(RESOURCE_VERSION, 1);
  ASSERT_NE(version, nullptr);
  // Index 2 is the third string, after FileDescription and FileVersion.
  EXPECT_EQ(parse_version_resource(pe.resource_data(*version)).strings.at(2).second, "Test panel");
  // Type and id must both match: id 1 exists, but only as a version resource.
  EXPECT_EQ(pe.find_resource(RESOURCE_BITMAP, 1), nullptr);

  ResourceEntry forged = *bitmap;
  // The bitmap takes 128 bytes (40 header, 64 palette, three rows of 8), but only 4 remain before
  // the end of the image, so the range check has to throw.
  forged.data_rva = TestDll::size_of_image - 4;
  EXPECT_THROW(pe.resource_data(forged), LoadError);
}

TEST_F(ValidDll, SectionAtUsesMappedSize) {
  EXPECT_EQ(pe.section_at(0), nullptr);  // headers
  EXPECT_EQ(pe.section_at(0x1000)->name, ".text");
  const Section& text = pe.sections[0];
  EXPECT_EQ(pe.section_at(text.virtual_address + text.virtual_size - 1)->name, ".text");
  // The range is half-open: the last byte belongs to the section, the next one does not, even
  // within the same page.
  EXPECT_EQ(pe.section_at(text.virtual_address + text.virtual_size), nullptr);
  EXPECT_EQ(pe.section_at(0x40ff)->name, ".bss");  // no file data, virtual size 0x100
  EXPECT_EQ(pe.section_at(0x4100), nullptr);
  EXPECT_EQ(pe.section_at(0xffffffffu), nullptr);
}

TEST_F(ValidDll, ExportInsideTheExportDirectoryIsAForwarder) {
  // Seven letters and the NUL make the 8 bytes.
  const uint32_t text = dll.export_dir + dll.export_dir_size - 8;  // "Linkage" closes the directory
  // Function entries are 4 bytes, so +4 is the second one, ordinal 2. An RVA that falls inside the
  // export directory denotes a forwarder string, not code.
  dll.put32_rva(dll.export_functions + 4, text);
  const PeImage forwarding = parse_pe(dll.file);
  EXPECT_EQ(forwarding.exports[1].forwarder, "Linkage");
}

TEST_F(ValidDll, DescribeListsEverything) {
  std::ostringstream out;
  describe(out, pe);
  const std::string text = out.str();
  for (const char* line : {"PE32 i386 DLL, preferred base 0x10000000, image size 0x7000",
                           "entry point RVA 0x1000", "subsystem 2 (Windows GUI) 4.0",
                           ".text    RVA 0x00001000", "r-x", "rw-", "exports of test.gau (2):",
                           "2 Linkage RVA 0x00003010", "USER32.dll!#12", "KERNEL32.dll!GetTickCount",
                           "relocations: 5", "bitmap 4096 language 0x0409", "version 1 language 0x0409",
                           "file 1.0.0.0, product 1.0.0.0", "string table 040904b0", "ProductName: Test panel",
                           "translation: language 0x0409, code page 1200"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(ReadFile, ReadsAndRefuses) {
  const gaugehost::testing::Scratch scratch;
  const std::filesystem::path dir = scratch.folder();
  const std::string small = (dir / "small.gau").string(), big = (dir / "big.gau").string();
  // The temporary stream closes at the end of the statement, so the bytes are on disk before
  // read_file opens the path.
  std::ofstream(small, std::ios::binary) << "MZ\x01";
  EXPECT_EQ(read_file(small), (std::vector<uint8_t>{'M', 'Z', 1}));

  std::ofstream(big, std::ios::binary).put(0);
  // resize_file needs an existing file, hence the single byte written first. One byte over the
  // limit is the smallest size to refuse.
  std::filesystem::resize_file(big, limits::max_file_size + 1);  // sparse: costs no disk
  for (const std::string& path : {big, (dir / "missing.gau").string(), dir.string()}) {
    try {
      read_file(path);
      ADD_FAILURE() << path;
    } catch (const LoadError& error) {
      // rfind from position 0 can match only at the start, so this checks that the message begins
      // with the path.
      EXPECT_EQ(std::string(error.what()).rfind(path + ": ", 0), 0u) << error.what();
    }
  }
}

// Whatever the cross build has produced must pass too: real linker output.
// The build makes the modules before this test, so finding none is a failure.
TEST(BuiltModules, Parse) {
  const std::filesystem::path dist = ZARN_DIST_DIR;
  int seen = 0;
  // directory_iterator would throw on a missing folder; skipping it leaves seen at 0, and the
  // final check reports the failure.
  if (std::filesystem::is_directory(dist))
    for (const auto& entry : std::filesystem::directory_iterator(dist)) {
      if (entry.path().extension() != ".gau") continue;
      ++seen;
      SCOPED_TRACE(entry.path().string());
      const PeImage pe = parse_pe(read_file(entry.path().string()));
      EXPECT_NE(pe.find_export("Linkage"), nullptr);
      EXPECT_NE(pe.find_export("ImportTable"), nullptr);
      for (const ResourceEntry& r : pe.resources) {
        if (r.type == RESOURCE_VERSION) {
          // EXPECT_NO_THROW records a failure and carries on, so one bad resource does not hide
          // problems in the rest.
          EXPECT_NO_THROW(parse_version_resource(pe.resource_data(r)));
        }
        if (r.type == RESOURCE_BITMAP) {
          EXPECT_NO_THROW(parse_dib(pe.resource_data(r)));
        }
      }
    }
  EXPECT_GT(seen, 0) << "no .gau in " << dist;
}

}  // namespace
}  // namespace gaugehost
