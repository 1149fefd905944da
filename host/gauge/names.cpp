/*
 * Turns text into 32-bit words and words into hex text; parsing answers nullopt for a bad or
 * oversized number rather than clamping it.
 */
#include "gauge/names.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace gaugehost {

std::optional<uint32_t> parse_word(std::string_view text) {
  std::string s(text);
  if (s.empty() || !std::isxdigit(static_cast<unsigned char>(s[0]))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const char* digits = s.c_str() + (hex ? 2 : 0);
  // strtoull itself would skip a space or take a sign, so the character after 0x must be a digit
  // too: 0x-5 is refused.
  if (!std::isxdigit(static_cast<unsigned char>(*digits))) return std::nullopt;
  unsigned long long value = std::strtoull(digits, &end, hex ? 16 : 10);
  if (errno || end != s.c_str() + s.size() || value > UINT32_MAX) return std::nullopt;
  return uint32_t(value);
}

std::string hex(uint32_t value) {
  // Room for 0x, eight digits and the terminator.
  char text[11];
  std::snprintf(text, sizeof text, "0x%X", unsigned(value));
  return text;
}

}  // namespace gaugehost
