// Addresses in messages are always written the same way: 0x and eight
// lower-case hex digits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace gaugehost {

inline std::string hex32(uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

}  // namespace gaugehost
