// libFuzzer target: every input goes through parse_pe, describe and both
// resource readers for each resource it holds, and straight through the two
// resource readers as well. LoadError is the only acceptable failure; any
// other exception aborts and counts as a crash.
#include <cstddef>
#include <cstdint>
#include <ostream>

#include "image/pe_image.h"

namespace {

template <class Parse>
void quietly(Parse parse) {
  try {
    parse();
  } catch (const gaugehost::LoadError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace gaugehost;
  const std::span<const uint8_t> bytes(data, size);
  quietly([&] { parse_version_resource(bytes); });
  quietly([&] { parse_dib(bytes); });
  quietly([&] {
    const PeImage pe = parse_pe(bytes);
    std::ostream null(nullptr);
    describe(null, pe);
    for (const ResourceEntry& r : pe.resources) {
      quietly([&] { parse_version_resource(pe.resource_data(r)); });
      quietly([&] { parse_dib(pe.resource_data(r)); });
    }
  });
  return 0;
}
