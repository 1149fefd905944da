// Writes the fuzzer's seed corpus: the test DLL and a few variants, a version
// resource and bitmaps on their own, and copies of any built modules.
//   make_fuzz_corpus <seed dir> <work dir> [<dist dir>]
// The work dir, where the fuzzer keeps what it finds, is emptied each time.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "pe_builder.h"

namespace fs = std::filesystem;
using namespace gaugehost::test;

namespace {

void write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: make_fuzz_corpus <seed dir> <work dir> [<dist dir>]\n";
    return 2;
  }
  const fs::path seeds = argv[1], work = argv[2];
  fs::remove_all(seeds);
  fs::remove_all(work);
  fs::create_directories(seeds);
  fs::create_directories(work);

  TestDll dll = build_test_dll();
  write(seeds / "test_dll", dll.file);
  // Without resources and relocations: the directory entries zeroed.
  TestDll bare = dll;
  for (uint32_t index : {2u, 5u}) {
    put32(bare.file, TestDll::data_directory(index), 0);
    put32(bare.file, TestDll::data_directory(index) + 4, 0);
  }
  write(seeds / "test_dll_bare", bare.file);
  write(seeds / "version", make_version_resource());
  write(seeds / "dib_bottom_up", make_dib(5, 3, 16));
  write(seeds / "dib_top_down", make_dib(4, -2, 0));

  int copied = 0;
  if (argc > 3 && fs::is_directory(argv[3]))
    for (const auto& entry : fs::directory_iterator(argv[3]))
      if (entry.path().extension() == ".gau") {
        fs::copy_file(entry.path(), seeds / entry.path().filename());
        ++copied;
      }
  std::cout << "seed corpus in " << seeds << ", " << copied << " built module(s)\n";
  return 0;
}
