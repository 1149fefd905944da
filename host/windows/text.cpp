/*
 * Converts guest text between bytes and UTF-16 in host vectors, for both directions of the Windows
 * conversion calls. Each call checks its pointers, lengths, code page and flags, copies the source
 * out of guest memory, converts it, and only then measures the result against the target, so
 * nothing is written to the target unless all of it fits. Success returns the count of units or
 * bytes; a refusal sets the process's last error and returns 0. A target length of 0 asks for the
 * count alone.
 */
#include "windows/text.h"

#include <vector>

#include "model/windows_1252.h"
#include "windows/process.h"

namespace gaugehost::windows {
namespace {

constexpr uint32_t MB_ERR_INVALID_CHARS = 0x08, WC_ERR_INVALID_CHARS = 0x80;
constexpr size_t kLongest = 1u << 20;  // units converted at most; more is refused as absurd

// Windows-1252 differs from Latin-1 only in 0x80 to 0x9F, so just those 32 bytes go through the
// table: 0x85 reads entry 5, while 0xE9 is its own unit.
uint16_t from_1252(uint8_t byte) { return byte >= 0x80 && byte < 0xa0 ? model::kWindows1252High[byte - 0x80] : byte; }

// -1 when the unit has no byte in Windows-1252.
int to_1252(uint16_t unit) {
  // Units 0x80 to 0x9F must not be returned as they are: they have a byte only where the table
  // lists them.
  if (unit < 0x80 || (unit >= 0xa0 && unit <= 0xff)) return unit;
  for (unsigned i = 0; i < 32; ++i)
    if (model::kWindows1252High[i] == unit) return int(0x80 + i);
  return -1;
}

// A negative length means the source ends at its NUL. That NUL is put back at the end here, so it
// is converted and counted with the text. A length given is taken exactly, with no NUL looked for
// or added.
std::vector<uint8_t> read_bytes(Machine& m, uint32_t source, int32_t length) {
  if (length >= 0) {
    std::vector<uint8_t> bytes(size_t(length), 0);
    m.read(source, bytes);
    return bytes;
  }
  std::string text = m.read_cstring(source, kLongest);
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

std::vector<uint16_t> read_units(Machine& m, uint32_t source, int32_t length) {
  std::vector<uint16_t> units;
  for (size_t i = 0; length < 0 || i < size_t(length); ++i) {
    // Tested before the read, so a string with no zero unit stops here instead of running on
    // through guest memory. A given length of exactly 2^20 still passes.
    if (i == kLongest) throw GuestFault("", 0, "a wide string of more than 2^20 units");
    uint8_t unit[2];
    m.read(source + uint32_t(2 * i), unit);
    units.push_back(uint16_t(unit[0] | unit[1] << 8));
    // The zero unit is already in the vector, so the terminator is converted and counted, as in
    // read_bytes.
    if (length < 0 && units.back() == 0) break;
  }
  return units;
}

// UTF-8 to UTF-16; false at the first invalid sequence when `strict`, else
// each invalid byte becomes U+FFFD.
bool decode_utf8(const std::vector<uint8_t>& in, std::vector<uint16_t>& out, bool strict) {
  for (size_t i = 0; i < in.size();) {
    const uint8_t b = in[i];
    // The number of continuation bytes the lead byte calls for. 9 marks a byte that cannot lead,
    // such as 0x80 or 0xFF; it makes ok false, which also keeps least[need] below within its four
    // entries.
    const unsigned need = b < 0x80 ? 0 : (b & 0xe0) == 0xc0 ? 1 : (b & 0xf0) == 0xe0 ? 2 : (b & 0xf8) == 0xf0 ? 3 : 9;
    uint32_t code = need == 0 ? b : need == 1 ? b & 0x1f : need == 2 ? b & 0x0f : b & 0x07;
    bool ok = need <= 3 && i + need < in.size() + (need == 0 ? 1 : 0);
    for (unsigned k = 1; ok && k <= need; ++k) {
      ok = i + k < in.size() && (in[i + k] & 0xc0) == 0x80;
      // Each continuation byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC.
      if (ok) code = code << 6 | (in[i + k] & 0x3f);
    }
    static constexpr uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, encoded surrogates and codes past U+10FFFF. C0 80, for example,
    // decodes to 0, under the 0x80 that two bytes must reach.
    ok = ok && code >= least[need] && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
    if (!ok) {
      if (strict) return false;
      out.push_back(0xfffd);
      // Only the one byte is skipped, so what follows is tried afresh: E2 41 gives U+FFFD and then
      // 'A'.
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, make D83D and its lower ten,
      // 0x200, make DE00.
      out.push_back(uint16_t(0xd800 + ((code - 0x10000) >> 10)));
      out.push_back(uint16_t(0xdc00 + ((code - 0x10000) & 0x3ff)));
    } else {
      out.push_back(uint16_t(code));
    }
    i += need + 1;
  }
  return true;
}

void encode_utf8(const std::vector<uint16_t>& in, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t code = in[i];
    // A pair uses up two units, the low one through the ++i: D83D DE00 becomes 0x1F600. A
    // surrogate without its partner, also a high one at the very end, becomes U+FFFD.
    if (code >= 0xd800 && code < 0xdc00 && i + 1 < in.size() && in[i + 1] >= 0xdc00 && in[i + 1] < 0xe000)
      code = 0x10000 + ((code - 0xd800) << 10) + (in[++i] - 0xdc00);
    else if (code >= 0xd800 && code < 0xe000)
      code = 0xfffd;
    if (code < 0x80) {
      out.push_back(uint8_t(code));
    } else if (code < 0x800) {
      out.insert(out.end(), {uint8_t(0xc0 | code >> 6), uint8_t(0x80 | (code & 0x3f))});
    } else if (code < 0x10000) {
      out.insert(out.end(), {uint8_t(0xe0 | code >> 12), uint8_t(0x80 | ((code >> 6) & 0x3f)), uint8_t(0x80 | (code & 0x3f))});
    } else {
      out.insert(out.end(), {uint8_t(0xf0 | code >> 18), uint8_t(0x80 | ((code >> 12) & 0x3f)),
                             uint8_t(0x80 | ((code >> 6) & 0x3f)), uint8_t(0x80 | (code & 0x3f))});
    }
  }
}

uint32_t conversion_fails(Process& p, uint32_t error) {
  p.set_last_error(error);
  return 0;
}

}  // namespace

bool single_byte_code_page(uint32_t code_page) {
  return code_page <= 3 || code_page == 1252 || code_page == 437 || code_page == 850;
}

std::string narrow_wide_string(const Machine& machine, uint32_t address, size_t limit) {
  std::string text;
  for (uint16_t c : machine.read_wide_cstring(address, limit)) {
    const int byte = to_1252(c);
    text += byte < 0 ? '?' : char(byte);
  }
  return text;
}

uint32_t multi_byte_to_wide(Process& p, Machine& m, uint32_t code_page, uint32_t flags, uint32_t source,
                            int32_t source_length, uint32_t target, int32_t target_length) {
  // A null target passes only together with length 0, the question for the count.
  if (source == 0 || source_length == 0 || target_length < 0 || (target == 0 && target_length != 0))
    return conversion_fails(p, ERROR_INVALID_PARAMETER);
  const bool utf8 = code_page == CP_UTF8;
  if (!utf8 && !single_byte_code_page(code_page)) return conversion_fails(p, ERROR_INVALID_PARAMETER);
  if ((utf8 && (flags & ~MB_ERR_INVALID_CHARS)) || (!utf8 && (flags & ~0x0fu))) return conversion_fails(p, ERROR_INVALID_FLAGS);
  const std::vector<uint8_t> bytes = read_bytes(m, source, source_length);
  std::vector<uint16_t> units;
  if (utf8) {
    if (!decode_utf8(bytes, units, flags & MB_ERR_INVALID_CHARS)) return conversion_fails(p, ERROR_NO_UNICODE_TRANSLATION);
  } else {
    for (uint8_t b : bytes) units.push_back(from_1252(b));
  }
  // The count includes the terminator when the source length was negative.
  if (target_length == 0) return uint32_t(units.size());
  if (units.size() > size_t(target_length)) return conversion_fails(p, ERROR_INSUFFICIENT_BUFFER);
  std::vector<uint8_t> out;
  for (uint16_t u : units) out.insert(out.end(), {uint8_t(u), uint8_t(u >> 8)});
  m.write_as_guest(target, out);
  return uint32_t(units.size());
}

uint32_t wide_to_multi_byte(Process& p, Machine& m, uint32_t code_page, uint32_t flags, uint32_t source,
                            int32_t source_length, uint32_t target, int32_t target_length, uint32_t default_char,
                            uint32_t used_default) {
  if (source == 0 || source_length == 0 || target_length < 0 || (target == 0 && target_length != 0))
    return conversion_fails(p, ERROR_INVALID_PARAMETER);
  const bool utf8 = code_page == CP_UTF8;
  if (!utf8 && !single_byte_code_page(code_page)) return conversion_fails(p, ERROR_INVALID_PARAMETER);
  // UTF-8 has a form for every character, so a default character or a used-default flag is an
  // error with it, not ignored.
  if (utf8 && (default_char || used_default)) return conversion_fails(p, ERROR_INVALID_PARAMETER);
  if ((utf8 && (flags & ~WC_ERR_INVALID_CHARS)) || (!utf8 && (flags & ~0x0670u))) return conversion_fails(p, ERROR_INVALID_FLAGS);
  const std::vector<uint16_t> units = read_units(m, source, source_length);
  std::vector<uint8_t> bytes;
  uint32_t defaulted = 0;
  if (utf8) {
    encode_utf8(units, bytes);
  } else {
    uint8_t fallback = '?';
    // One byte is read from the guest; without a pointer '?' stands in.
    if (default_char) m.read(default_char, std::span(&fallback, 1));
    for (uint16_t u : units) {
      const int byte = to_1252(u);
      if (byte < 0) defaulted = 1;
      bytes.push_back(byte < 0 ? fallback : uint8_t(byte));
    }
  }
  if (target_length != 0) {
    if (bytes.size() > size_t(target_length)) return conversion_fails(p, ERROR_INSUFFICIENT_BUFFER);
    m.write_as_guest(target, bytes);
  }
  // Written for a count query too, and as 0 when nothing was replaced, so the guest need not clear
  // it first. The return above for a short target leaves it untouched.
  if (used_default) m.write_as_guest(used_default, std::span(reinterpret_cast<const uint8_t*>(&defaulted), 4));
  return uint32_t(bytes.size());
}

}  // namespace gaugehost::windows
