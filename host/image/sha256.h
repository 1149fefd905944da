// SHA-256 (FIPS 180-4) of a byte string, so `gaugehost info` can print a
// module file's digest for a user to compare with the release's SHA256SUMS.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace gaugehost {

std::array<uint8_t, 32> sha256(std::span<const uint8_t> data);

// The digest as 64 lower-case hex digits, the form sha256sum prints.
std::string sha256_hex(std::span<const uint8_t> data);

}  // namespace gaugehost
