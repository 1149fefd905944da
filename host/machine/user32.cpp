// wsprintfA: formats into a guest buffer of at most 1024 characters, the
// terminating NUL included (longer output is cut there), and returns the
// length without the NUL. Widths and precisions above 1024 count as 1024.
// Conversions: %c %C %d %i %u %x %X %s %S %%, with the flags '-' (left-align),
// '0' (pad numbers with zeros), '#' (0x prefix), a width, a precision, and
// the size prefixes 'h' (narrow) and 'l' (wide for c and s; no effect on
// numbers, which are all 32-bit). There is no floating point, as in the
// original. Any other character after '%' is copied as it is.
#include "machine/user32.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace gaugehost {
namespace {

constexpr size_t output_limit = 1024;  // characters, the terminating NUL included
constexpr size_t longest_string = output_limit;  // a longer argument could not show anyway

struct Conversion {
  bool left = false;
  bool zero = false;
  bool alternate = false;
  size_t width = 0;
  bool has_precision = false;
  size_t precision = 0;
  char size = 0;  // 'h', 'l' or 0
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

std::string wide_string(const Machine& machine, uint32_t address, size_t limit) {
  std::string text;
  for (; text.size() < limit; address += 2) {
    uint8_t unit[2];
    machine.read(address, unit);
    const uint16_t c = uint16_t(unit[0] | unit[1] << 8);
    if (c == 0) break;
    text += c < 0x80 ? char(c) : '?';
  }
  return text;
}

std::string number(const Conversion& conversion, char type, uint32_t word) {
  const bool is_signed = type == 'd' || type == 'i';
  const bool negative = is_signed && int32_t(word) < 0;
  uint32_t magnitude = negative ? 0u - word : word;
  const unsigned base = type == 'x' || type == 'X' ? 16 : 10;
  const char* digit_chars = type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";

  std::string digits;
  do {
    digits.insert(digits.begin(), digit_chars[magnitude % base]);
    magnitude /= base;
  } while (magnitude != 0);
  if (conversion.has_precision) {
    if (conversion.precision == 0 && word == 0) digits.clear();
    if (digits.size() < conversion.precision) digits.insert(0, conversion.precision - digits.size(), '0');
  }
  std::string prefix = negative ? "-" : "";
  if (conversion.alternate && base == 16 && word != 0) prefix += type == 'X' ? "0X" : "0x";

  const size_t length = prefix.size() + digits.size();
  if (length >= conversion.width) return prefix + digits;
  const size_t pad = conversion.width - length;
  if (conversion.left) return prefix + digits + std::string(pad, ' ');
  if (conversion.zero && !conversion.has_precision) return prefix + std::string(pad, '0') + digits;
  return std::string(pad, ' ') + prefix + digits;
}

std::string padded(const Conversion& conversion, std::string text) {
  if (text.size() >= conversion.width) return text;
  const std::string pad(conversion.width - text.size(), ' ');
  return conversion.left ? text + pad : pad + text;
}

std::string format(const Machine& machine, std::string_view format_text, Arguments& args) {
  std::string out;
  size_t i = 0;
  auto peek = [&] { return i < format_text.size() ? format_text[i] : '\0'; };
  while (i < format_text.size() && out.size() < output_limit - 1) {
    const char c = format_text[i++];
    if (c != '%') {
      out += c;
      continue;
    }
    Conversion conversion;
    for (;; ++i) {
      if (peek() == '-') conversion.left = true;
      else if (peek() == '0') conversion.zero = true;
      else if (peek() == '#') conversion.alternate = true;
      else break;
    }
    // Width and precision are clamped to the output limit: "%400000000c"
    // costs no more than "%1024c", and the output is cut there anyway.
    auto digits = [&](size_t& value) {
      for (; peek() >= '0' && peek() <= '9'; ++i) value = std::min(value * 10 + size_t(peek() - '0'), output_limit);
    };
    digits(conversion.width);
    if (peek() == '.') {
      ++i;
      conversion.has_precision = true;
      digits(conversion.precision);
    }
    if (peek() == 'h' || peek() == 'l') conversion.size = format_text[i++];
    if (i >= format_text.size()) break;
    const char type = format_text[i++];
    const size_t string_limit = conversion.has_precision ? conversion.precision : longest_string;
    switch (type) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': out += number(conversion, type, args.next()); break;
      case 'c':
      case 'C': {
        const uint32_t word = args.next();
        const bool wide = type == 'C' ? conversion.size != 'h' : conversion.size == 'l';
        const char ch = wide && (word & 0xffff) >= 0x80 ? '?' : char(word & 0xff);
        out += padded(conversion, std::string(1, ch));
        break;
      }
      case 's':
      case 'S': {
        const uint32_t address = args.next();
        const bool wide = type == 'S' ? conversion.size != 'h' : conversion.size == 'l';
        std::string text = address == 0 ? std::string("(null)")
                           : wide      ? wide_string(machine, address, string_limit)
                                       : machine.read_cstring(address, string_limit);
        if (text.size() > string_limit) text.resize(string_limit);
        out += padded(conversion, std::move(text));
        break;
      }
      default: out += type; break;  // "%%" and anything unknown
    }
  }
  if (out.size() > output_limit - 1) out.resize(output_limit - 1);
  return out;
}

uint32_t wsprintf_a(Machine& machine, const StackArgs& args) {
  const uint32_t buffer = args.word(0);
  const std::string format_text = machine.read_cstring(args.word(1), 0x10000);
  Arguments values(args, 2);
  std::string text = format(machine, format_text, values);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.c_str());
  machine.write_as_guest(buffer, std::span(bytes, text.size() + 1));
  return uint32_t(text.size());
}

}  // namespace

void provide_user32(Machine& machine) {
  machine.provide_import("USER32.dll", "wsprintfA", 2, Convention::cdecl_, wsprintf_a);
}

}  // namespace gaugehost
