// Names of the host identifiers the host knows, for reading and printing
// scenarios and logs: EVENT_TRANSPONDER_SET and 0x100B3 mean the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gaugehost {

std::optional<uint32_t> event_by_name(std::string_view name);
std::optional<uint32_t> token_by_name(std::string_view name);
std::string event_name(uint32_t id);  // "EVENT_TRANSPONDER_SET" or "0x10132"-style hex
std::string token_name(uint32_t token);

// A whole number in decimal or 0x-hex, in 32 bits; nullopt when it is not one.
std::optional<uint32_t> parse_word(std::string_view text);
// A double as written: 1.5, -0.0, nan, inf, 0x1234 (hex as a whole number).
std::optional<double> parse_real(std::string_view text);

}  // namespace gaugehost
