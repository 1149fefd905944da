// Bytes as the judge's corpora print them, so that a line holds any output
// in plain text: printable ASCII as it is, "\" as "\\", any other byte as
// \xHH, and a byte repeated more than 8 times in a row as the byte and
// "\*N" for the N more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gaugehost::generate {

std::string escaped(const uint8_t* bytes, size_t length);

}  // namespace gaugehost::generate
