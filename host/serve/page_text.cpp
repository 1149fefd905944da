/*
 * Makes byte strings of uncertain encoding into UTF-8. A strict check decides for each whole
 * string: valid UTF-8 stays as it is, anything else is converted byte by byte. make_page_text
 * carries that decision through a JSON value by recursion.
 */
#include "serve/page_text.h"

#include <cstdint>

#include "model/windows_1252.h"

namespace gaugehost {

namespace {

// Handles codes up to 0xFFFF, enough for Windows-1252: the euro sign, 0x20AC, becomes E2 82 AC.
void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | (code >> 6));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xE0 | (code >> 12));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

}  // namespace

// Strict: no overlong forms, no surrogates, nothing past U+10FFFF (the JSON
// writer refuses exactly these).
bool is_utf8(std::string_view bytes) {
  size_t i = 0, n = bytes.size();
  while (i < n) {
    uint8_t b = uint8_t(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      // E0 then 80 to 9F would be an overlong form; ED then A0 to BF would be a surrogate.
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Refuses a sequence cut off by the end before reading its bytes; i < n, so the subtraction
    // cannot wrap.
    if (n - i < length) return false;
    uint8_t second = uint8_t(bytes[i + 1]);
    if (second < low || second > high) return false;
    for (size_t k = 2; k < length; ++k)
      if ((uint8_t(bytes[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

std::string windows_1252_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    uint8_t b = uint8_t(c);
    // Outside 0x80 to 0x9F a Windows-1252 byte equals its Unicode code.
    append_utf8(out, b >= 0x80 && b < 0xA0 ? model::kWindows1252High[b - 0x80] : b);
  }
  return out;
}

std::string page_text(std::string_view bytes) {
  return is_utf8(bytes) ? std::string(bytes) : windows_1252_to_utf8(bytes);
}

void make_page_text(nlohmann::json& value) {
  if (value.is_string()) {
    std::string& text = value.get_ref<std::string&>();
    if (!is_utf8(text)) text = windows_1252_to_utf8(text);
  } else if (value.is_array()) {
    for (nlohmann::json& item : value) make_page_text(item);
  } else if (value.is_object()) {
    bool keys_ok = true;
    for (auto& [key, item] : value.items()) {
      keys_ok = keys_ok && is_utf8(key);
      make_page_text(item);
    }
    if (!keys_ok) {
      nlohmann::json fixed = nlohmann::json::object();
      // Keys cannot change in place, hence the new object; when two keys convert to the same text,
      // the item visited later stays.
      for (auto& [key, item] : value.items()) fixed[page_text(key)] = std::move(item);
      value = std::move(fixed);
    }
  }
}

}  // namespace gaugehost
