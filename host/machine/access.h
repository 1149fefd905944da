// Page access rights, with the same bit values as the emulator's protections
// so they can be passed straight through.
#pragma once

#include <cstdint>

namespace gaugehost {

enum Access : uint32_t {
  access_none = 0,
  access_read = 1,
  access_write = 2,
  access_execute = 4,
};

}  // namespace gaugehost
