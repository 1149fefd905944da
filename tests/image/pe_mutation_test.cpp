// Thousands of deterministic random mutations of the valid test DLL. Each must
// either parse (and then survive describe and the resource readers) or be
// rejected with LoadError; anything else, a crash or a sanitizer report fails
// the test. Built with AddressSanitizer and UBSan.
#include <gtest/gtest.h>

#include <ostream>
#include <random>

#include "image/pe_image.h"
#include "pe_builder.h"

namespace gaugehost {
namespace {

// Values that sit on the edges the reader checks.
constexpr uint32_t edge_values[] = {0,          1,          2,          4,          0x7f,       0x80,
                                    0xff,       0x100,      0xfff,      0x1000,     0x6ffc,     0x7000,
                                    0xffff,     0x10000,    0x7fffffff, 0x80000000, 0x80005000, 0xfffffffc,
                                    0xffffffff, 0x10000000, 0x4000000};

void exercise(std::span<const uint8_t> file, int& accepted, int& rejected) {
  try {
    const PeImage pe = parse_pe(file);
    ++accepted;
    std::ostream null(nullptr);
    describe(null, pe);
    for (const ResourceEntry& r : pe.resources) {
      try {
        parse_version_resource(pe.resource_data(r));
      } catch (const LoadError&) {
      }
      try {
        parse_dib(pe.resource_data(r));
      } catch (const LoadError&) {
      }
    }
  } catch (const LoadError&) {
    ++rejected;
  }
}

TEST(Mutation, EveryMutantParsesOrIsRejected) {
  const test::TestDll dll = test::build_test_dll();
  // Structures live in the headers and the first bytes of each section; aim
  // half the edits there and the rest anywhere.
  std::vector<size_t> hot;
  for (size_t at = 0; at < 0x400; ++at) hot.push_back(at);
  for (uint32_t rva : {dll.export_dir, dll.import_dir, dll.resource_dir, dll.reloc_dir})
    for (size_t i = 0; i < 0x100; ++i) hot.push_back(dll.offset(rva) + i);

  std::mt19937 random(20240611);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  int accepted = 0, rejected = 0;
  for (int round = 0; round < 5000; ++round) {
    std::vector<uint8_t> file = dll.file;
    const int edits = 1 + int(pick(4));
    for (int e = 0; e < edits; ++e) {
      size_t at = pick(2) ? hot[pick(hot.size())] : pick(file.size());
      if (at >= file.size()) continue;
      switch (pick(4)) {
        case 0: file[at] = uint8_t(random()); break;
        case 1: file[at] ^= uint8_t(1u << pick(8)); break;
        case 2:
          at &= ~size_t(3);
          if (at + 4 <= file.size()) test::put32(file, at, edge_values[pick(std::size(edge_values))]);
          break;
        default: file.resize(file.size() - pick(file.size() / 8 + 1)); break;
      }
    }
    exercise(file, accepted, rejected);
  }
  // Both outcomes occur, so the mutations reach past the first check.
  EXPECT_GT(accepted, 100);
  EXPECT_GT(rejected, 100);
}

}  // namespace
}  // namespace gaugehost
