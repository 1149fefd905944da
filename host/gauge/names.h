// Numbers as scenarios, options and the page write them, and as the host
// writes them back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gaugehost {

// A whole number in decimal or 0x-hex, in 32 bits; nullopt when it is not one.
// (What a host variable takes: model/variable_value.h.)
std::optional<uint32_t> parse_word(std::string_view text);

// A word in hex as messages and listings write it: 0x1FA01.
std::string hex(uint32_t value);

}  // namespace gaugehost
