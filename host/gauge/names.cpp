#include "gauge/names.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "gauge/layout.h"

namespace gaugehost {

namespace {

struct Named {
  const char* name;
  uint32_t value;
};

constexpr Named kEvents[] = {
    {"EVENT_TRANSPONDER_SET", EVENT_TRANSPONDER_SET},
    {"EVENT_RADIO_FREQUENCY_SET", EVENT_RADIO_FREQUENCY_SET},
    {"EVENT_LAMP_AREA", EVENT_LAMP_AREA},
};

constexpr Named kTokens[] = {
    {"TOKEN_TRANSPONDER_CODE", TOKEN_TRANSPONDER_CODE},
    {"TOKEN_RADIO_FREQUENCY", TOKEN_RADIO_FREQUENCY},
    {"TOKEN_LAMP", TOKEN_LAMP},
};

template <size_t N>
std::optional<uint32_t> lookup(const Named (&table)[N], std::string_view name) {
  for (const Named& entry : table)
    if (name == entry.name) return entry.value;
  return parse_word(name);
}

template <size_t N>
std::string name_of(const Named (&table)[N], uint32_t value, bool hex) {
  for (const Named& entry : table)
    if (value == entry.value) return entry.name;
  if (!hex) return std::to_string(value);
  std::ostringstream out;
  out << "0x" << std::hex << std::uppercase << value;
  return out.str();
}

}  // namespace

std::optional<uint32_t> event_by_name(std::string_view name) { return lookup(kEvents, name); }
std::optional<uint32_t> token_by_name(std::string_view name) { return lookup(kTokens, name); }
std::string event_name(uint32_t id) { return name_of(kEvents, id, true); }
std::string token_name(uint32_t token) { return name_of(kTokens, token, false); }

std::optional<uint32_t> parse_word(std::string_view text) {
  std::string s(text);
  if (s.empty() || !std::isxdigit(static_cast<unsigned char>(s[0]))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const char* digits = s.c_str() + (hex ? 2 : 0);
  if (!std::isxdigit(static_cast<unsigned char>(*digits))) return std::nullopt;
  unsigned long long value = std::strtoull(digits, &end, hex ? 16 : 10);
  if (errno || end != s.c_str() + s.size() || value > UINT32_MAX) return std::nullopt;
  return uint32_t(value);
}

std::optional<double> parse_real(std::string_view text) {
  if (auto word = parse_word(text)) return double(*word);
  std::string s(text);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return value;
}

}  // namespace gaugehost
