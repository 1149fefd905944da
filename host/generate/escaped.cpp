/*
 * Encodes bytes in one forward pass, collapsing long runs and escaping what is not printable
 * ASCII.
 */
#include "generate/escaped.h"

#include <cstdio>

namespace gaugehost::generate {

std::string escaped(const uint8_t* bytes, size_t length) {
  std::string out;
  char code[8];
  for (size_t i = 0; i < length; ++i) {
    uint8_t b = bytes[i];
    size_t run = 1;
    while (i + run < length && bytes[i + run] == b) ++run;
    if (run > 8) {
      // Ten 'A' bytes become A\*9; the one-byte call has a run of 1, so it recurses no further.
      out += escaped(&b, 1) + "\\*" + std::to_string(run - 1);
      i += run - 1;
    } else if (b == '\\') {
      out += "\\\\";
    } else if (b >= 0x20 && b < 0x7F) {
      out += char(b);
    } else {
      std::snprintf(code, sizeof code, "\\x%02X", b);
      out += code;
    }
  }
  return out;
}

}  // namespace gaugehost::generate
