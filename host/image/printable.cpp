/*
 * Overwrites bytes outside 0x20 to 0x7e in a copy, keeping the length.
 */
#include "image/printable.h"

#include <cstdint>

namespace gaugehost {

std::string printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown)
    if (uint8_t(c) < 0x20 || uint8_t(c) >= 0x7f) c = '?';
  return shown;
}

}  // namespace gaugehost
