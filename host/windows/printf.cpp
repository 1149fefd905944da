#include "windows/printf.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace gaugehost::windows {
namespace {

constexpr uint64_t kMostCount = 0x7fffffff;  // what the int a call answers holds
constexpr size_t kLongestText = 1u << 20;  // a longer format or string is not a module's

// The words after the format, read one after another.
struct Arguments {
  const Machine& machine;
  uint32_t at;
  uint32_t word() {
    const uint32_t value = machine.read32(at);
    at += 4;
    return value;
  }
  uint64_t quad() {
    const uint64_t low = word();
    return low | uint64_t(word()) << 32;
  }
};

// What a conversion's size prefix asks for.
enum class Size { normal, half, quad };

// One conversion's flags, width, precision and size, as its text gave them.
struct Conversion {
  bool left = false, plus = false, space = false, alternate = false, zero = false;
  uint64_t width = 0;
  bool has_precision = false;
  uint64_t precision = 0;
  Size size = Size::normal;
  // Narrow or wide characters for c, C, s, S: 'h' says narrow, 'l' and 'w'
  // wide; without either, c and s are narrow, C and S wide.
  enum class Chars { by_type, narrow, wide } chars = Chars::by_type;
  bool wide_for(char type) const { return chars == Chars::by_type ? type == 'C' || type == 'S' : chars == Chars::wide; }
};

// The output with its running count, which %n reads and no call may pass.
class Counter {
 public:
  explicit Counter(PrintfOutput& out) : out_(out) {}
  bool put(std::string_view text) {
    if (count_ + text.size() > kMostCount) return false;
    count_ += text.size();
    return out_.put(text);
  }
  bool pad(char c, uint64_t n) {
    if (n == 0) return true;
    if (count_ + n > kMostCount) return false;
    count_ += n;
    return out_.pad(c, n);
  }
  uint64_t count() const { return count_; }

 private:
  PrintfOutput& out_;
  uint64_t count_ = 0;
};

// What a conversion prints after its prefix: `zeros` zeros, `text`, then
// `more_zeros` zeros and `tail` (an exponent). A precision may ask for
// billions of zeros; they are counted, never held.
struct Body {
  uint64_t zeros = 0;
  std::string text;
  uint64_t more_zeros = 0;
  std::string tail;
  uint64_t size() const { return zeros + text.size() + more_zeros + tail.size(); }
  bool put(Counter& out) const { return out.pad('0', zeros) && out.put(text) && out.pad('0', more_zeros) && out.put(tail); }
};

// A field: `prefix` (sign, "0x") and `body`, padded to the width: on the
// left with spaces, between prefix and body with zeros ('0' and not '-'),
// or on the right with spaces ('-').
bool field(Counter& out, const Conversion& conv, std::string_view prefix, const Body& body, bool zeros_allowed = true) {
  const uint64_t length = prefix.size() + body.size();
  const uint64_t fill = conv.width > length ? conv.width - length : 0;
  if (conv.left) return out.put(prefix) && body.put(out) && out.pad(' ', fill);
  if (conv.zero && zeros_allowed) return out.put(prefix) && out.pad('0', fill) && body.put(out);
  return out.pad(' ', fill) && out.put(prefix) && body.put(out);
}

bool field(Counter& out, const Conversion& conv, std::string_view prefix, std::string text) {
  return field(out, conv, prefix, Body{.zeros = 0, .text = std::move(text), .more_zeros = 0, .tail = {}});
}

// ---- Integers.
bool integer(Counter& out, const Conversion& conv, char type, Arguments& args) {
  uint64_t value = conv.size == Size::quad ? args.quad() : args.word();
  const bool is_signed = type == 'd' || type == 'i';
  bool negative = false;
  if (conv.size == Size::half) value = is_signed ? uint64_t(int64_t(int16_t(value))) : uint16_t(value);
  else if (conv.size != Size::quad) value = is_signed ? uint64_t(int64_t(int32_t(value))) : uint32_t(value);
  if (is_signed && int64_t(value) < 0) {
    negative = true;
    value = 0 - value;
  }
  const unsigned base = type == 'o' ? 8 : type == 'x' || type == 'X' ? 16 : 10;
  const char* digits = type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  Body body;
  for (uint64_t v = value; v; v /= base) body.text += digits[v % base];
  std::reverse(body.text.begin(), body.text.end());
  const uint64_t least = conv.has_precision ? conv.precision : 1;
  if (body.text.size() < least) body.zeros = least - body.text.size();
  std::string prefix;
  if (negative) prefix = "-";
  else if (is_signed && conv.plus) prefix = "+";
  else if (is_signed && conv.space) prefix = " ";
  if (conv.alternate && value != 0) {
    if (base == 16) prefix += type == 'X' ? "0X" : "0x";
    else if (base == 8 && body.zeros == 0) body.zeros = 1;
  }
  return field(out, conv, prefix, body, !conv.has_precision);
}

// ---- Characters and strings. A wide character goes through the "C"
// locale: one above 0xFF has no byte, and is left out.
bool to_byte(uint16_t unit, char& byte) {
  if (unit > 0xff) return false;
  byte = char(unit);
  return true;
}

bool character(Counter& out, const Conversion& conv, bool wide, Arguments& args) {
  const uint32_t value = args.word();
  char byte = char(value);
  if (wide && !to_byte(uint16_t(value), byte)) {
    // One with no byte is left out, its place in the width kept.
    Conversion padded = conv;
    padded.width = conv.width > 1 ? conv.width - 1 : 0;
    return field(out, padded, "", std::string());
  }
  return field(out, conv, "", std::string(1, byte));
}

// A wide string goes through the "C" locale as a whole: one with a
// character that has no byte fails the call, after the padding before it.
enum class Step { ok, full, failed };

Step string(Counter& out, const Conversion& conv, bool wide, Arguments& args, const Machine& machine) {
  const uint32_t address = args.word();
  const uint64_t most = conv.has_precision ? conv.precision : UINT64_MAX;
  std::string body;
  if (address == 0) {
    body = "(null)";
    if (body.size() > most) body.resize(size_t(most));
  } else if (!wide) {
    body = machine.read_cstring(address, size_t(std::min<uint64_t>(most, kLongestText)));
  } else {
    const std::vector<uint16_t> units =
        machine.read_wide_cstring(address, size_t(std::min<uint64_t>(most, kLongestText)));
    for (uint16_t u : units) {
      char byte;
      if (!to_byte(u, byte)) {
        if (!conv.left && conv.width > units.size() && !out.pad(conv.zero ? '0' : ' ', conv.width - units.size()))
          return Step::full;
        return Step::failed;
      }
      body += byte;
    }
  }
  return field(out, conv, "", body) ? Step::ok : Step::full;
}

// ---- Floating point.

// A non-negative value's exact decimal expansion: 0.DIGITS times
// 10^point, DIGITS without leading or trailing zeros ("" for zero).
struct Decimal {
  std::string digits;
  int point = 0;
};

Decimal exact_decimal(uint64_t bits) {
  const int biased = int((bits >> 52) & 0x7ff);
  uint64_t mantissa = bits & 0xFFFFFFFFFFFFFull;
  if (biased) mantissa |= 1ull << 52;
  int exponent = (biased ? biased : 1) - 1075;  // value = mantissa * 2^exponent
  Decimal d;
  if (mantissa == 0) return d;
  // The integer mantissa * 2^exponent (exponent >= 0) or mantissa *
  // 5^-exponent, whose decimal point then lies -exponent digits from the
  // right, in limbs of 10^9, lowest first.
  std::vector<uint32_t> limbs{uint32_t(mantissa % 1000000000), uint32_t(mantissa / 1000000000 % 1000000000),
                              uint32_t(mantissa / 1000000000000000000ull)};
  auto multiply = [&](uint32_t factor) {
    uint64_t carry = 0;
    for (uint32_t& limb : limbs) {
      const uint64_t product = uint64_t(limb) * factor + carry;
      limb = uint32_t(product % 1000000000);
      carry = product / 1000000000;
    }
    for (; carry; carry /= 1000000000) limbs.push_back(uint32_t(carry % 1000000000));
  };
  for (int e = exponent; e > 0; e -= std::min(e, 29)) multiply(1u << std::min(e, 29));
  for (int e = exponent; e < 0; e += std::min(-e, 13)) {
    uint32_t power = 1;
    for (int k = std::min(-e, 13); k > 0; --k) power *= 5;
    multiply(power);
  }
  std::string text;
  char chunk[16];
  for (size_t i = limbs.size(); i-- > 0;) {
    std::snprintf(chunk, sizeof chunk, text.empty() ? "%u" : "%09u", limbs[i]);
    text += chunk;
  }
  const size_t first = text.find_first_not_of('0');
  text.erase(0, first);
  d.point = int(text.size()) + std::min(exponent, 0);
  d.digits = text.substr(0, text.find_last_not_of('0') + 1);
  return d;
}

// The digits of `d` rounded half up to `count` digits from the start (count
// may be 0 or negative: the value rounds to 0 or to one unit there). The
// result has exactly `count` digits when count > 0, one more place of
// point when the rounding carried into a new leading digit.
Decimal rounded(Decimal d, int count) {
  if (count < 0) {
    d.digits.clear();
    return d;
  }
  if (size_t(count) >= d.digits.size()) {
    d.digits.append(size_t(count) - d.digits.size(), '0');
    return d;
  }
  const bool up = d.digits[size_t(count)] >= '5';
  d.digits.resize(size_t(count));
  if (up) {
    int i = count - 1;
    while (i >= 0 && d.digits[size_t(i)] == '9') d.digits[size_t(i--)] = '0';
    if (i >= 0) {
      ++d.digits[size_t(i)];
    } else {
      d.digits.insert(0, "1");
      d.digits.pop_back();
      ++d.point;
      if (count == 0) d.digits = "1";
    }
  }
  return d;
}

std::string three_digit_exponent(char e, int exponent) {
  char text[16];
  std::snprintf(text, sizeof text, "%c%c%03d", e, exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
  return text;
}

// %f: the digits with `decimals` after the point.
Body fixed(const Decimal& value, uint64_t decimals, bool alternate) {
  // No double has more than 1,074 digits after the point: past them, zeros.
  const uint64_t exact = std::min<uint64_t>(decimals, 1100);
  Decimal d = rounded(value, value.point + int(exact));
  Body out;
  if (d.point <= 0) {
    out.text = "0";
  } else {
    out.text = d.digits.substr(0, size_t(d.point));
    if (out.text.size() < size_t(d.point)) out.text.append(size_t(d.point) - out.text.size(), '0');
  }
  if (decimals || alternate) out.text += '.';
  std::string fraction;
  if (d.point < 0) fraction.assign(size_t(std::min<uint64_t>(uint64_t(-d.point), exact)), '0');
  const size_t from = d.point > 0 ? size_t(d.point) : 0;
  if (from < d.digits.size()) fraction += d.digits.substr(from);
  fraction.resize(size_t(exact), '0');
  out.text += fraction;
  out.more_zeros = decimals - exact;
  return out;
}

// %e: one digit, the point, `decimals` digits and the exponent.
Body scientific(const Decimal& value, uint64_t decimals, bool alternate, char e) {
  const uint64_t exact = std::min<uint64_t>(decimals, 1100);
  Body out;
  out.more_zeros = decimals - exact;
  if (value.digits.empty()) {
    out.text = "0";
    if (decimals || alternate) out.text += '.';
    out.text += std::string(size_t(exact), '0');
    out.tail = three_digit_exponent(e, 0);
    return out;
  }
  const Decimal d = rounded(value, int(exact) + 1);
  out.text = d.digits.substr(0, 1);
  if (decimals || alternate) out.text += '.';
  out.text += d.digits.substr(1);
  out.tail = three_digit_exponent(e, d.point - 1);
  return out;
}

// %g: %e or %f by the exponent, trailing zeros dropped unless '#'.
Body general(const Decimal& value, uint64_t precision, bool alternate, char e) {
  const uint64_t p = precision == 0 ? 1 : precision;
  const int exponent = value.digits.empty() ? 0 : rounded(value, int(std::min<uint64_t>(p, 1200))).point - 1;
  const bool as_scientific = exponent < -4 || (exponent >= 0 && uint64_t(exponent) >= p);
  Body out = as_scientific ? scientific(value, p - 1, alternate, e)
                           : fixed(value, p - 1 - uint64_t(int64_t(exponent)), alternate);
  if (!alternate && out.text.find('.') != std::string::npos) {
    out.more_zeros = 0;
    out.text.erase(out.text.find_last_not_of('0') + 1);
    if (out.text.back() == '.') out.text.pop_back();
  }
  return out;
}

// %a: the hexadecimal digits of the significand, rounded half up to
// `precision` digits (13 without one), the carry kept in the leading digit.
Body hexadecimal(uint64_t bits, bool has_precision, uint64_t precision, bool alternate, bool upper) {
  const int biased = int((bits >> 52) & 0x7ff);
  uint64_t fraction = bits & 0xFFFFFFFFFFFFFull;
  unsigned lead = biased ? 1 : 0;
  const int exponent = bits << 1 == 0 ? 0 : (biased ? biased : 1) - 1023;
  const uint64_t digits = has_precision ? precision : 13;
  if (digits < 13) {
    const unsigned dropped = unsigned(52 - 4 * digits);
    const bool up = (fraction >> (dropped - 1)) & 1;
    fraction >>= dropped;
    if (up && ++fraction >> (4 * digits)) {
      fraction &= (1ull << (4 * digits)) - 1;
      ++lead;
    }
  }
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  Body out;
  out.text += char('0' + lead);
  if (digits || alternate) out.text += '.';
  const uint64_t shown = std::min<uint64_t>(digits, 13);
  for (uint64_t i = 0; i < shown; ++i) out.text += hex[(fraction >> (4 * (shown - 1 - i))) & 0xf];
  out.more_zeros = digits - shown;
  char tail[16];
  std::snprintf(tail, sizeof tail, "%c%+d", upper ? 'P' : 'p', exponent);
  out.tail = tail;
  return out;
}

// An infinity or NaN: "1.#INF", "1.#QNAN" or "1.#IND" (a negative NaN),
// its characters after the point padded with zeros and rounded to the
// precision as if they were digits.
Body special(uint64_t bits, char type, const Conversion& conv) {
  const bool nan = (bits & 0xFFFFFFFFFFFFFull) != 0;
  const bool negative = bits >> 63;
  const std::string chars = !nan ? "#INF" : negative ? "#IND" : "#QNAN";
  const char lower = char(type | 0x20);
  uint64_t count = conv.has_precision ? conv.precision : lower == 'a' ? 13 : 6;
  if (lower == 'g') count = count == 0 ? 5 : count - 1;
  Body out;
  out.text = "1";
  if (count) {
    std::string shown = chars.substr(0, size_t(std::min<uint64_t>(count, chars.size())));
    if (count < chars.size() && chars[size_t(count)] >= '5') ++shown.back();
    out.text += "." + shown;
    out.more_zeros = count - shown.size();
  }
  // %g drops the zeros, unless '#' and a precision keep them.
  if (lower == 'g' && !(conv.alternate && conv.has_precision && conv.precision > 0)) out.more_zeros = 0;
  if (lower == 'e') out.tail = three_digit_exponent(type, 0);
  if (lower == 'a') out.tail = type == 'A' ? "P+0" : "p+0";
  return out;
}

bool floating(Counter& out, const Conversion& conv, char type, Arguments& args) {
  const uint64_t bits = args.quad();
  const bool negative = bits >> 63;
  const uint64_t magnitude = bits & 0x7FFFFFFFFFFFFFFFull;
  std::string prefix = negative ? "-" : conv.plus ? "+" : conv.space ? " " : "";
  const char lower = char(type | 0x20);
  if (lower == 'a') prefix += type == 'A' ? "0X" : "0x";
  Body body;
  if ((magnitude >> 52) == 0x7ff) {
    body = special(bits, type, conv);
  } else if (lower == 'a') {
    body = hexadecimal(magnitude, conv.has_precision, conv.precision, conv.alternate, type == 'A');
  } else {
    const Decimal value = exact_decimal(magnitude);
    const uint64_t precision = conv.has_precision ? conv.precision : 6;
    const char e = type == 'E' || type == 'G' ? 'E' : 'e';
    body = lower == 'f' ? fixed(value, precision, conv.alternate)
           : lower == 'e' ? scientific(value, precision, conv.alternate, e)
                          : general(value, precision, conv.alternate, e);
  }
  return field(out, conv, prefix, body);
}

// %p: eight hexadecimal digits ("0X" before them for '#' and not 0), of
// which a precision keeps the first characters, as of a string; never
// padded with zeros.
bool pointer(Counter& out, const Conversion& conv, Arguments& args) {
  char text[16];
  const uint32_t value = args.word();
  std::snprintf(text, sizeof text, "%s%08X", conv.alternate && value ? "0X" : "", value);
  std::string body = text;
  if (conv.has_precision && conv.precision < body.size()) body.resize(size_t(conv.precision));
  return field(out, conv, "", Body{.zeros = 0, .text = body, .more_zeros = 0, .tail = {}}, false);
}

// %n: the count so far, in the size the prefix asks for: a short for 'h',
// as Windows documents it (Wine stores an int whatever the prefix).
void count(Machine& machine, const Conversion& conv, Arguments& args, uint64_t written) {
  const uint32_t at = args.word();
  const uint32_t value = uint32_t(written);
  const size_t size = conv.size == Size::half ? 2 : 4;
  machine.write_as_guest(at, std::span(reinterpret_cast<const uint8_t*>(&value), size));
}

}  // namespace

PrintfResult format_printf(Machine& machine, uint32_t format_address, uint32_t arguments, PrintfOutput& output) {
  const std::string format = machine.read_cstring(format_address, kLongestText);
  Arguments args{machine, arguments};
  Counter out(output);
  const char* p = format.c_str();
  auto number = [&](uint64_t& value) {
    value = 0;
    while (*p >= '0' && *p <= '9') value = std::min<uint64_t>(value * 10 + uint64_t(*p++ - '0'), 1ull << 40);
  };
  while (*p) {
    if (*p != '%') {
      const char* end = std::strchr(p, '%');
      const size_t length = end ? size_t(end - p) : std::strlen(p);
      if (!out.put(std::string_view(p, length))) return {};
      p += length;
      continue;
    }
    ++p;
    if (*p == '%') {
      if (!out.put("%")) return {};
      ++p;
      continue;
    }
    Conversion conv;
    for (;; ++p) {
      if (*p == '-') conv.left = true;
      else if (*p == '+') conv.plus = true;
      else if (*p == ' ') conv.space = true;
      else if (*p == '#') conv.alternate = true;
      else if (*p == '0') conv.zero = true;
      else break;
    }
    if (*p == '*') {
      const int32_t width = int32_t(args.word());
      if (width < 0) conv.left = true;
      conv.width = width < 0 ? uint64_t(-int64_t(width)) : uint64_t(width);
      ++p;
    } else {
      number(conv.width);
    }
    if (*p == '.') {
      ++p;
      conv.has_precision = true;
      if (*p == '*') {
        const int32_t precision = int32_t(args.word());
        conv.has_precision = precision >= 0;
        conv.precision = precision >= 0 ? uint64_t(precision) : 0;
        ++p;
      } else {
        number(conv.precision);
      }
    }
    // Size prefixes, the ones that change nothing among them.
    for (bool more = true; more;) {
      switch (*p) {
        // A 64-bit prefix stays; else the last that says a size wins, and
        // the last that says a width of characters.
        case 'h':
          if (conv.size != Size::quad) conv.size = Size::half;
          conv.chars = Conversion::Chars::narrow;
          ++p;
          break;
        case 'l':
          if (p[1] == 'l') {
            conv.size = Size::quad;
            p += 2;
          } else {
            if (conv.size != Size::quad) conv.size = Size::normal;
            conv.chars = Conversion::Chars::wide;
            ++p;
          }
          break;
        case 'w': conv.chars = Conversion::Chars::wide; ++p; break;
        case 'j': conv.size = Size::quad; ++p; break;
        // z and t are prefixes, which change nothing, only before an
        // integer conversion.
        case 'z': case 't':
          if (p[1] && std::strchr("diouxX", p[1])) ++p;
          else more = false;
          break;
        case 'L': case 'F': case 'N': ++p; break;
        case 'I':
          if (p[1] == '6' && p[2] == '4') {
            conv.size = Size::quad;
            p += 3;
          } else if (p[1] == '3' && p[2] == '2') {
            if (conv.size != Size::quad) conv.size = Size::normal;
            p += 3;
          } else if (p[1] && std::strchr("diouxX", p[1])) {
            if (conv.size != Size::quad) conv.size = Size::normal;
            ++p;
          } else {
            more = false;  // 'I' stands as the conversion
          }
          break;
        default: more = false; break;
      }
    }
    const char type = *p;
    if (type == 0) break;
    if (type == '%') continue;  // a '%' inside a conversion starts another
    ++p;
    bool ok = true;
    Step step = Step::ok;
    switch (type) {
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': ok = integer(out, conv, type, args); break;
      case 'c': case 'C': ok = character(out, conv, conv.wide_for(type), args); break;
      case 's': case 'S': step = string(out, conv, conv.wide_for(type), args, machine); break;
      case 'e': case 'E': case 'f': case 'g': case 'G': case 'a': case 'A': ok = floating(out, conv, type, args); break;
      case 'p': ok = pointer(out, conv, args); break;
      case 'n': count(machine, conv, args, out.count()); break;
      default: ok = out.put(std::string_view(&type, 1)); break;
    }
    if (step == Step::failed) return {.count = -1, .failed = true};
    if (!ok || step == Step::full) return {};
  }
  return {.count = int32_t(out.count()), .failed = false};
}

bool GuestBufferOutput::put(std::string_view text) {
  const uint64_t fits = std::min<uint64_t>(text.size(), room_ - written_);
  if (fits) machine_.write_as_guest(at_ + uint32_t(written_), std::span(reinterpret_cast<const uint8_t*>(text.data()), size_t(fits)));
  written_ += fits;
  return fits == text.size();
}

bool GuestBufferOutput::pad(char c, uint64_t count) {
  const std::string chunk(size_t(std::min<uint64_t>(count, 4096)), c);
  for (uint64_t left = count; left > 0;) {
    const uint64_t now = std::min<uint64_t>(left, chunk.size());
    if (!put(std::string_view(chunk.data(), size_t(now)))) return false;
    left -= now;
  }
  return true;
}

}  // namespace gaugehost::windows
