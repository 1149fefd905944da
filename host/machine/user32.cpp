// wsprintfA: formats into a guest buffer of at most 1024 bytes, the
// terminating NUL included. Output that reaches 1023 characters is cut there
// and the call returns 1024; otherwise it returns the length without the NUL.
//
// A conversion is "%", then the flags in this order, each at most once: '-'
// (left-align), '#' ("0x" before hexadecimal), '0' (pad numbers with zeros);
// a width and a "." precision (decimal digits, kept modulo 2^32); one size
// prefix, 'h' (narrow), 'l' (wide), 'w' (a wide string), "I64" (a 64-bit
// number in two words), "I32" or 'I' (nothing); and the type: c C d i u x X
// p s S. "%%" is a '%'. After anything
// else the width is padded and the character that ended the conversion is
// read again as text (so "%5%d" pads 5 and then formats "%d"); a format that
// ends inside a conversion ends there. There is no floating point, as in the
// original.
//
// Numbers: the precision is the least number of digits (0 prints "0"), the
// width counts the sign but not the "0x"; p is an 8-digit upper-case
// hexadecimal number. Characters and strings: 'h' and 'l' choose narrow or
// wide as for c and s (C and S are wide unless 'h'), a wide character is
// written in Windows-1252 ('?' when it has no byte there), the precision
// cuts a string, a null string reads "(null)", and '0' pads with spaces.
#include "machine/user32.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "model/windows_1252.h"

namespace gaugehost {
namespace {

constexpr size_t output_limit = 1024;          // bytes, the terminating NUL included
constexpr size_t longest_text = output_limit;  // more of a string could not show anyway

struct Conversion {
  bool left = false;
  bool alternate = false;
  bool zero = false;
  uint32_t width = 0;
  uint32_t precision = 0;
  char size = 0;  // 'h', 'l', 'w', 'I' (I64) or 0
  char type = 0;
};

// Reads the guest's variadic arguments one word at a time.
class Arguments {
 public:
  Arguments(const StackArgs& args, unsigned first) : args_(args), next_(first) {}
  uint32_t next() { return args_.word(next_++); }

 private:
  const StackArgs& args_;
  unsigned next_;
};

// The Windows-1252 byte of a UTF-16 unit; failing that, the character it is
// best written as where that is plain (an accented Latin letter of U+0100 to
// U+017F its base letter, from its canonical decomposition; a full-width
// form its ASCII character); else '?'. Windows picks a letter for more
// characters than these (its "best fit", its own data): see the README.
char code_page_1252(uint16_t unit) {
  static const char latin_extended_a[] =
      "AaAaAaCcCcCcCcDd??EeEeEeEeEeGgGgGgGgHh??IiIiIiIiI???JjKk?LlLlLl????NnNnNn???OoOoOo??RrRrRrSsSsSsSsTtTt??UuUuUuUuUu"
      "UuWwYyYZzZzZz?";
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return char(unit);
  for (unsigned i = 0; i < 32; ++i)
    if (model::kWindows1252High[i] == unit) return char(0x80 + i);
  if (unit >= 0x100 && unit < 0x180) return latin_extended_a[unit - 0x100];
  if (unit >= 0xFF01 && unit <= 0xFF5E) return char(unit - 0xFEE0);
  return '?';
}

std::string wide_string(const Machine& machine, uint32_t address, size_t limit) {
  std::string text;
  for (uint16_t c : machine.read_wide_cstring(address, limit)) text += code_page_1252(c);
  return text;
}

// What one conversion writes: the fill that pads it to its width (spaces
// before it, or after it when left-aligned; zeros after the sign and "0x"),
// the zeros its precision asks for, and its own text. Near the end of the
// buffer the text comes first: fills shrink to leave it room, zeros last.
struct Piece {
  std::string head;  // sign and "0x", before any zeros
  uint64_t zeros = 0;
  std::string body;  // digits, a character, a string
  uint64_t spaces = 0;
  bool spaces_after = false;
  uint64_t kept = 0;  // room the fills leave free without writing it
};

void append(std::string& out, const Piece& p) {
  const size_t room = output_limit - 1 - std::min(out.size(), output_limit - 1);
  const size_t text = size_t(std::min<uint64_t>(p.head.size() + p.body.size() + p.kept, room));
  const size_t zeros = size_t(std::min<uint64_t>(p.zeros, room - text));
  const size_t spaces = size_t(std::min<uint64_t>(p.spaces, room - text - zeros));
  std::string piece;
  if (!p.spaces_after) piece.append(spaces, ' ');
  piece += p.head;
  piece.append(zeros, '0');
  piece += p.body;
  if (p.spaces_after) piece.append(spaces, ' ');
  out += piece.substr(0, room - std::min<size_t>(room, text - std::min(text, p.head.size() + p.body.size())));
}

Piece number(const Conversion& c, uint64_t value) {
  const bool is_signed = c.type == 'd' || c.type == 'i';
  const bool negative = is_signed && (c.size == 'I' ? int64_t(value) < 0 : int32_t(value) < 0);
  uint64_t magnitude = c.size == 'I' ? value : uint32_t(value);
  if (negative) magnitude = c.size == 'I' ? 0 - value : uint32_t(0 - uint32_t(value));
  const bool hex = c.type == 'x' || c.type == 'X' || c.type == 'p';
  const char* digit_chars = c.type == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
  Piece p;
  do {
    p.body += digit_chars[magnitude % (hex ? 16 : 10)];
    magnitude /= hex ? 16 : 10;
  } while (magnitude != 0);
  std::reverse(p.body.begin(), p.body.end());
  if (negative) p.head.push_back('-');
  // The width and the precision count the sign and the digits, never the
  // "0x"; zeros go between the sign or "0x" and the digits.
  const uint64_t shown = std::max<uint64_t>(p.head.size() + p.body.size(), c.precision);
  const uint64_t pad = c.width > shown ? c.width - shown : 0;
  p.zeros = shown - p.head.size() - p.body.size();
  if (c.alternate && hex) p.head.append({'0', c.type == 'x' ? 'x' : 'X'});
  if (c.zero && !c.left) p.zeros += pad;
  else p.spaces = pad;
  p.spaces_after = c.left;
  return p;
}

Piece text_piece(const Conversion& c, std::string text) {
  Piece p;
  p.spaces = c.width > text.size() ? c.width - text.size() : 0;
  p.spaces_after = c.left;
  p.body = std::move(text);
  return p;
}

// Reads the flags, width, precision and size prefix at `i`; the type is
// left to the caller.
Conversion conversion_at(std::string_view text, size_t& i) {
  Conversion c;
  auto take = [&](char wanted) {
    if (i < text.size() && text[i] == wanted) return ++i, true;
    return false;
  };
  auto digits = [&](uint32_t& value) {
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + uint32_t(text[i] - '0');
  };
  c.left = take('-');
  c.alternate = take('#');
  c.zero = take('0');
  digits(c.width);
  if (take('.')) digits(c.precision);
  if (take('I')) {
    // "I64" reads 64 bits; "I32", or 'I' alone, changes nothing.
    if (text.substr(i, 2) == "64") c.size = 'I';
    if (text.substr(i, 2) == "64" || text.substr(i, 2) == "32") i += 2;
  } else if (i < text.size() && (text[i] == 'h' || text[i] == 'l' || text[i] == 'w')) {
    c.size = text[i++];
  }
  return c;
}

std::string format(const Machine& machine, std::string_view format_text, Arguments& args) {
  std::string out;
  size_t i = 0;
  while (i < format_text.size() && out.size() < output_limit - 1) {
    const char ch = format_text[i++];
    if (ch != '%') {
      out += ch;
      continue;
    }
    if (i < format_text.size() && format_text[i] == '%') {
      out += format_text[i++];
      continue;
    }
    Conversion c = conversion_at(format_text, i);
    c.type = i < format_text.size() ? format_text[i] : '\0';
    // 'w' makes a string wide, not a character.
    const bool wide = c.type == 'C' || c.type == 'S' ? c.size != 'h' : c.size == 'l' || (c.size == 'w' && c.type == 's');
    switch (c.type) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        uint64_t value = args.next();
        if (c.size == 'I') value |= uint64_t(args.next()) << 32;
        append(out, number(c, value));
        break;
      }
      case 'p':
        c.width = 8;
        c.zero = true;
        append(out, number(c, args.next()));
        break;
      case 'c':
      case 'C': {
        const uint32_t word = args.next();
        append(out, text_piece(c, std::string(1, wide ? code_page_1252(uint16_t(word)) : char(word & 0xff))));
        break;
      }
      case 's':
      case 'S': {
        const uint32_t address = args.next();
        const size_t limit = c.precision ? std::min<size_t>(c.precision, longest_text) : longest_text;
        std::string text = address == 0 ? std::string("(null)")
                           : wide      ? wide_string(machine, address, limit)
                                       : machine.read_cstring(address, limit);
        if (text.size() > limit) text.resize(limit);
        append(out, text_piece(c, std::move(text)));
        break;
      }
      default: {
        // Not a conversion: the width is padded (as far as the precision
        // leaves it) and the character is read again as text. Near the end
        // the pad leaves as many characters free as the precision.
        Piece pad;
        if (!c.left && c.width > c.precision) pad.spaces = c.width - c.precision;
        pad.kept = c.precision;
        append(out, pad);
        continue;
      }
    }
    ++i;
  }
  return out;
}

}  // namespace

uint32_t wsprintf_a(Machine& machine, const StackArgs& args) {
  const uint32_t buffer = args.word(0);
  const std::string format_text = machine.read_cstring(args.word(1), 0x10000);
  Arguments values(args, 2);
  std::string text = format(machine, format_text, values);
  const bool cut = text.size() >= output_limit - 1;
  if (cut) text.resize(output_limit - 1);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.c_str());
  machine.write_as_guest(buffer, std::span(bytes, text.size() + 1));
  return cut ? uint32_t(output_limit) : uint32_t(text.size());
}

void provide_user32(Machine& machine) {
  machine.provide_import("USER32.dll", "wsprintfA", 2, Convention::cdecl_, wsprintf_a);
}

}  // namespace gaugehost
