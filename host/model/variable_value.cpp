#include "model/variable_value.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace gaugehost::model {

namespace {

constexpr uint64_t kLargestWord = 0xFFFFFFFFu;
constexpr uint64_t kLargestNegative = 0x80000000u;  // -2^31

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hex(std::string_view text) { return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'); }

}  // namespace

std::optional<uint32_t> packed_value(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  int base = 10;
  if (is_hex(text)) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    const int digit = digit_value(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * uint64_t(base) + uint64_t(digit);
    if (value > kLargestWord) return std::nullopt;  // stops long before 64 bits could overflow
  }
  if (negative) {
    if (value > kLargestNegative) return std::nullopt;
    return uint32_t(kLargestWord + 1 - value);  // two's complement; "-0" is 0
  }
  return uint32_t(value);
}

std::optional<uint32_t> packed_value(double number) {
  // Compared as doubles first: both bounds are exact in a double, and NaN
  // fails every comparison.
  if (!(number >= -double(kLargestNegative) && number <= double(kLargestWord)) || number != std::floor(number))
    return std::nullopt;
  const int64_t whole = int64_t(number);
  return uint32_t(uint64_t(whole) & kLargestWord);
}

std::optional<double> double_value(std::string_view text) {
  // A value is one word: strtod would also skip blanks before it.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  // Too large for a double: strtod answers an infinity with ERANGE. (A value
  // too small gives ERANGE too, and the nearest double, which is kept.)
  if (errno == ERANGE && std::isinf(value)) return std::nullopt;
  return value;
}

std::string value_refusal(std::string_view name, bool packed, std::string_view text) {
  std::string quoted = "\"" + std::string(text) + "\"";
  if (packed)
    return std::string(name) +
           " is a packed variable: it takes an integer from -2147483648 to 4294967295 (0xFFFFFFFF), in decimal or "
           "hex, not " +
           quoted;
  return std::string(name) + " takes a number such as 1.5, -0.0, nan or inf, not " + quoted;
}

}  // namespace gaugehost::model
