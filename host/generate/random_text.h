// Random text for the formatting corpora (wsprintfA's and msvcrt's printf
// family), the same draws for both so each corpus keeps its cases, and how
// both list a wide text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "generate/random_session.h"

namespace gaugehost::generate {

// A byte of text: mostly printable ASCII, now and then a control or high
// byte; never NUL, never '%' and never `fill`, the byte a case's buffer is
// filled with before the call.
inline char text_byte(Random& random, uint8_t fill) {
  uint32_t b = random.one_in(8) ? 1 + random.below(255) : 0x20 + random.below(0x5F);
  if (b == fill || b == '%') b = 'x';
  return char(b);
}

inline std::string random_text(Random& random, size_t length, uint8_t fill) {
  std::string out;
  for (size_t i = 0; i < length; ++i) out += text_byte(random, fill);
  return out;
}

// A case's wide text as its listing prints it: L"..." with printable ASCII
// as itself and every other unit as \uXXXX, then its length in units.
inline std::string wide_text_listing(const std::vector<uint16_t>& units) {
  std::string out = "L\"";
  for (uint16_t unit : units) {
    if (unit >= 0x20 && unit < 0x7F && unit != '\\') {
      out += char(unit);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(unit));
      out += escape;
    }
  }
  return out + "\" (" + std::to_string(units.size()) + " units)";
}

}  // namespace gaugehost::generate
