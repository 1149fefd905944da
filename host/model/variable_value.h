// The values a scenario line, a command-line option or the live page may
// give a host variable. gaugehost and winehost read them with these same
// functions, so both hosts take and refuse exactly the same texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gaugehost::model {

// A packed variable holds one 32-bit word: an integer from -2^31 to 2^32-1,
// in decimal or 0x-hex, either with an optional leading '-'. A negative
// number is held as its two's complement (-1 is 0xFFFFFFFF). Anything else
// (a fraction, an exponent, nan, inf, a number out of that range) is nullopt:
// refused, never converted.
std::optional<uint32_t> packed_value(std::string_view text);

// The same rule for a number that arrives as a double (the page's JSON, a
// restart carrying a value): only a whole number in that range.
std::optional<uint32_t> packed_value(double number);

// A double variable takes a number as written (1.5, -0.0, 2e-3, 0x1234) and
// nan, inf and -inf spelled out, since a host variable may
// hold them. Text that is no number, or a number too large for a double
// (1e999), is nullopt.
std::optional<double> double_value(std::string_view text);

// The one line refusing `text` for the variable `name`, saying what it takes:
// TOKEN_ADF is a packed variable: it takes an integer from -2147483648 to
// 4294967295 (0xFFFFFFFF), in decimal or hex, not "1.5"
std::string value_refusal(std::string_view name, bool packed, std::string_view text);

}  // namespace gaugehost::model
