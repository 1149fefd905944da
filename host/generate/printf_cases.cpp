#include "generate/printf_cases.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "generate/escaped.h"
#include "generate/random_session.h"
#include "generate/random_text.h"

namespace gaugehost::generate {

// The generator's parts, named apart from the other corpus's (one unity
// translation unit holds both).
namespace printf_corpus {
namespace {

using Kind = PrintfArgument::Kind;

// Doubles by their bits: the edges of the format, values whose decimal
// expansion rounds on a tie or just beside one, and the specials. NaNs are
// the two a processor makes (the positive quiet one and the negative
// "indefinite"): Wine names every other NaN as one of these two by its sign
// alone, where Windows tells them apart.
const std::vector<uint64_t>& edge_doubles() {
  static const std::vector<uint64_t> edges = {
      0x0000000000000000, 0x8000000000000000, 0x3FF0000000000000, 0xBFF0000000000000, 0x3FE0000000000000,
      0x3FF8000000000000, 0x4004000000000000, 0x3FB999999999999A, 0x3FC999999999999A, 0x3FD3333333333333,
      0x3FA999999999999A, 0x3FC3333333333333, 0x3FD0000000000000, 0x3FD6666666666666, 0x3FDCCCCCCCCCCCCD,
      0x3FF0147AE147AE14, 0x4005666666666666, 0x3FF7333333333333, 0x3FF2666666666666, 0x3FC0000000000000,
      0x3FD8000000000000, 0x3EE4F8B588E368F1, 0x3F1A36E2EB1C432D, 0x3F1A36D1BD105B06, 0x3EE9E0FCAF9380FC,
      0x3E7AD7F29ABCAF48, 0x3DDB7CDFD9D7BDBB, 0x3BC79CA10C924223, 0x2B2BFF2EE48E0530, 0x01A56E1FC2F8F359,
      0x000012688B70E62B, 0x40F86A0000000000, 0x412E848000000000, 0x412E847F00000000, 0x416312CF60000000,
      0x419D6F3454000000, 0x430C6BF526340000, 0x4341C37937E08000, 0x4376345785D8A000, 0x444B1AE4D6E2EF50,
      0x4480F0CF064DD592, 0x44B52D02C7E14AF6, 0x54B249AD2594C37D, 0x7E37E43C8800759C, 0x400921FB54442D18,
      0x4005BF0A8B145769, 0x3FD5555555555555, 0x3FE5555555555555, 0x3FEFFFFFCA501ACB, 0x3FEFFFFFFFFFFFFF,
      0x4011666666666666, 0x3FB0000000000000, 0x40934A456D5CFAAD, 0xC0934A456D5CFAAD, 0x0000000000000001,
      0x0010000000000000, 0x000FFFFFFFFFFFFF, 0x7FEFFFFFFFFFFFFF, 0x40EFFFFFAE147AE1, 0x3F202E7EF70994DD,
      0x4058FFAE147AE148, 0x3EA0C6F7A0B5ED8D, 0x4340000000000000, 0x43E0000000000000, 0x43F0000000000000,
      0x4023000000000000, 0x4022000000000000, 0x4058E00000000000, 0x408F400000000000, 0x3F50624DD2F1A9FC,
  };
  return edges;
}

const std::vector<uint64_t>& special_doubles() {
  static const std::vector<uint64_t> specials = {0x7FF0000000000000, 0xFFF0000000000000, 0x7FF8000000000000,
                                                 0xFFF8000000000000};
  return specials;
}

// An integer as a double's bits (exactly: |n| < 2^53), divided by 2^shift.
uint64_t dyadic(int64_t n, int shift) {
  if (n == 0) return 0;
  const uint64_t sign = n < 0 ? 0x8000000000000000ull : 0;
  uint64_t m = uint64_t(n < 0 ? -n : n);
  int exponent = 63;
  while (!(m >> exponent)) --exponent;
  const uint64_t mantissa = (m << (52 - exponent)) & 0xFFFFFFFFFFFFFull;
  return sign | uint64_t(1023 + exponent - shift) << 52 | mantissa;
}

uint64_t real(Random& random, bool specials) {
  switch (random.below(specials ? 8 : 7)) {
    case 0:
    case 1: return random.pick(edge_doubles());
    case 2: {  // a tie or a near tie: n + k/2^j, n small
      const int shift = 1 + int(random.below(8));
      const int64_t n = int64_t(random.below(2000000)) * 2 + 1;
      const uint64_t bits = dyadic(random.one_in(4) ? -n : n, shift);
      return random.one_in(3) ? bits + (random.one_in(2) ? 1 : -1) : bits;
    }
    case 3: {  // any finite double of ordinary size
      const uint64_t exponent = 1023 - 30 + random.below(60);
      return uint64_t(random.one_in(4)) << 63 | exponent << 52 | (random.next() & 0xFFFFFFFFFFFFFull);
    }
    case 4: {  // any finite double
      const uint64_t exponent = random.below(2047);
      return uint64_t(random.one_in(4)) << 63 | exponent << 52 | (random.next() & 0xFFFFFFFFFFFFFull);
    }
    case 5: return dyadic(int64_t(random.below(100000)) - 50000, 0);  // an integer
    case 6: return dyadic(int64_t(random.next() >> 12) * (random.one_in(2) ? 1 : -1), int(random.below(70)));
    default: return random.pick(special_doubles());
  }
}

uint32_t number(Random& random) {
  static const std::vector<uint32_t> edges = {0,          1,          9,          10,         0x7FFFFFFF, 0x80000000,
                                              0xFFFFFFFF, 0xFFFFFFFE, 0x8000,     0xFFFF,     0x10000,    255,
                                              1000000000, 4294967286, 0x12345678, 0xABCDEF,   0x18000,    0x7FFF};
  switch (random.below(4)) {
    case 0: return random.pick(edges);
    case 1: return random.below(1000);
    case 2: return uint32_t(-int32_t(random.below(1000)));
    default: return uint32_t(random.next());
  }
}

uint64_t quad(Random& random) {
  static const std::vector<uint64_t> edges = {0, 1, 0xFFFFFFFFFFFFFFFF, 0x8000000000000000, 0x7FFFFFFFFFFFFFFF,
                                              0x100000000, 0xFFFFFFFF, 10000000000000000000ull, 1000000000000};
  return random.one_in(2) ? random.pick(edges) : random.next() >> random.below(64);
}

// A UTF-16 unit: ASCII mostly, now and then one of U+0080 to U+00FF or one
// beyond (which the "C" locale has no byte for); never the fill's.
uint16_t wide_unit(Random& random) {
  uint16_t unit;
  switch (random.below(8)) {
    case 0: unit = uint16_t(0x80 + random.below(0x80)); break;
    case 1: unit = uint16_t(0x100 + random.below(0xFF00)); break;
    default: unit = uint16_t(0x20 + random.below(0x5F)); break;
  }
  return unit == kPrintfFill || unit == 0 ? uint16_t('x') : unit;
}

std::string decimal(uint64_t value) { return std::to_string(value); }

// The most characters a width or precision written as `text` stands for.
uint64_t at_most(const std::string& text) {
  uint64_t value = 0;
  for (char ch : text)
    if (ch >= '0' && ch <= '9') value = std::min<uint64_t>(value * 10 + uint64_t(ch - '0'), uint64_t(1) << 40);
  return value;
}

// A case being made: its format and arguments, and the most characters its
// output can take so far.
struct Making {
  PrintfCase c;
  uint64_t most = 0;
  uint64_t budget = 0;  // the most it may take
  Random& random;
  size_t words = 0;     // words the arguments take
  // A character conversion: Wine gets the count wrong where the output is
  // cut inside one, so such a case gets a count its output fits.
  bool has_character = false;

  bool room_for(size_t more_words) const { return words + more_words <= kPrintfWords; }
  void add(PrintfArgument a) {
    words += a.kind == Kind::quad || a.kind == Kind::real ? 2 : 1;
    c.args.push_back(std::move(a));
  }
  void literal(size_t longest) {
    if (!random.one_in(2)) return;
    const std::string words_of = random_text(random, random.below(uint32_t(longest) + 1), kPrintfFill);
    most += words_of.size();
    c.format += words_of;
  }
};

// Flags in any order, repeated now and then.
std::string flags(Random& random) {
  static const std::string each = "-+ #0";
  std::string out;
  for (uint32_t n = random.one_in(2) ? 0 : 1 + random.below(random.one_in(4) ? 5 : 2); n > 0; --n)
    out += each[random.below(5)];
  return out;
}

// A width: none, a few, '*' (from a word, which may be negative, which
// means '-', unless `left` is false), or many where the budget allows.
std::string width(Making& m, uint64_t room, bool left = true) {
  Random& random = m.random;
  switch (random.below(8)) {
    case 0:
    case 1:
    case 2: return "";
    case 3:
      if (!m.room_for(1)) return "";
      {
        const int32_t value = int32_t(random.below(41)) - (left ? 20 : 0);
        m.add({Kind::word, uint32_t(value), {}, {}});
        return "*";
      }
    case 4:
      if (room > 400) return decimal(40 + random.below(uint32_t(std::min<uint64_t>(room - 100, 3000))));
      [[fallthrough]];
    default: return decimal(random.below(25));
  }
}

// A precision for a conversion whose precisions run up to `longest`
// usefully. A negative one from '*' means none, as Windows has it; Wine
// takes it as it is for floating point, so there it is never negative.
std::string precision(Making& m, uint32_t longest, bool negative_star = true) {
  Random& random = m.random;
  switch (random.below(8)) {
    case 0:
    case 1:
    case 2: return "";
    case 3: return ".";
    case 4:
      if (!m.room_for(1)) return "";
      m.add({Kind::word, uint32_t(int32_t(random.below(30)) - (negative_star ? 8 : 0)), {}, {}});
      return ".*";
    case 5: return "." + decimal(random.below(longest + 1));
    default: return "." + decimal(random.below(std::min<uint32_t>(longest, 20) + 1));
  }
}

// Bounds what a '*' or a written number can add: ("" or "*", "N"), the most.
uint64_t written(const std::string& field, bool star_precision) {
  if (field == "*") return 20;
  if (field == ".*") return star_precision ? 21 : 0;
  return at_most(field);
}

void integer_conversion(Making& m) {
  Random& random = m.random;
  static const std::vector<std::string> sizes = {"", "", "", "", "h", "l", "hh", "I64", "ll", "I32", "I", "L", "w",
                                                 "j", "z", "t", "F", "N", "lh", "hl", "I64"};
  std::string size = random.pick(sizes);
  const bool wide = size == "I64" || size == "ll" || size == "j";
  if (!m.room_for(wide ? 2 : 1) || !m.room_for(3)) size = "";
  std::string f = flags(random);
  const std::string w = width(m, m.budget - m.most), p = precision(m, 40);
  // With a precision, Windows leaves out the '0' flag of an integer; Wine
  // pads with zeros all the same.
  if (!p.empty()) f.erase(std::remove(f.begin(), f.end(), '0'), f.end());
  static const std::string types = "diouxX";
  const char type = types[random.below(6)];
  if (size == "I64" || size == "ll" || size == "j")
    m.add({Kind::quad, quad(random), {}, {}});
  else
    m.add({Kind::word, number(random), {}, {}});
  m.most += std::max({written(w, false), written(p, true), uint64_t(24)}) + 2;
  m.c.format += "%" + f + w + p + size + type;
}

// A floating-point conversion. Wine pads an infinity's or NaN's field by
// its digits alone and, left-justified, writes its precision's zeros as
// spaces; it puts the padding of a left-justified %a between the digits
// and the exponent, and pads a precision past 13 hexadecimal digits with
// spaces: the corpus keeps specials without width or '-', and %a without
// '-' and within 13 digits, where Windows and Wine agree.
void real_conversion(Making& m, bool specials, uint32_t longest_precision) {
  Random& random = m.random;
  static const std::vector<std::string> sizes = {"", "", "", "", "l", "L", "h", "w", "I64", "N"};
  static const std::string types = "eEfgGaA";
  const char type = types[random.below(7)];
  const uint64_t bits = real(random, specials);
  const bool special = (bits >> 52 & 0x7FF) == 0x7FF, hexadecimal = type == 'a' || type == 'A';
  std::string size = random.pick(sizes), f = flags(random);
  if (special || hexadecimal) f.erase(std::remove(f.begin(), f.end(), '-'), f.end());
  const std::string w = special ? "" : width(m, m.budget - m.most, !hexadecimal);
  const std::string p = precision(m, hexadecimal ? 13 : longest_precision, false);
  if (hexadecimal && p.size() > 1 && at_most(p) > 13) return;
  if (!m.room_for(2)) return;
  m.add({Kind::real, bits, {}, {}});
  const uint64_t digits = std::max<uint64_t>(written(p, true), 13);
  const uint64_t body = type == 'f' ? 312 + digits : digits + 30;
  m.most += std::max(written(w, false), body) + 2;
  m.c.format += "%" + f + w + p + size + type;
}

// A character. A wide one with no byte in the "C" locale is left out; Wine
// pads its field all the same but leaves the padding out of the count, so
// such a character has no width here.
void character_conversion(Making& m) {
  Random& random = m.random;
  static const std::vector<std::string> sizes = {"", "", "h", "l", "w", "I64", "L"};
  const char type = random.one_in(2) ? 'c' : 'C';
  const std::string size = random.pick(sizes), f = flags(random);
  static const std::vector<uint32_t> edges = {0, 'A', 0x7F, 0x80, 0xE9, 0xFF, 0x100, 0x20AC, 0xFFFF, 0x10041,
                                              0xFFFFFF41, 0x141, 0xE0};
  uint32_t value = random.one_in(2) ? random.pick(edges) : 0x20 + random.below(0x5F);
  if ((value & 0xFF) == kPrintfFill || (value & 0xFFFF) == kPrintfFill) value = 'x';
  const bool wide = type == 'c' ? size == "l" || size == "w" : size != "h";
  const std::string w = wide && (value & 0xFFFF) > 0xFF ? "" : width(m, m.budget - m.most);
  if (!m.room_for(1)) return;
  m.has_character = true;
  m.add({Kind::word, value, {}, {}});
  m.most += std::max<uint64_t>(written(w, false), 2) + 2;
  m.c.format += "%" + f + w + size + type;
}

void string_conversion(Making& m) {
  Random& random = m.random;
  static const std::vector<std::string> sizes = {"", "", "", "h", "l", "w", "I64", "L"};
  const char type = random.one_in(2) ? 's' : 'S';
  const std::string size = random.pick(sizes), f = flags(random), w = width(m, m.budget - m.most);
  const std::string p = precision(m, 30);
  if (!m.room_for(1)) return;
  // Which kind of string the conversion takes: 's' is narrow unless 'l' or
  // 'w' says wide, 'S' wide unless 'h' says narrow.
  const bool wide = type == 's' ? size == "l" || size == "w" : size != "h";
  PrintfArgument a;
  const size_t length = random.one_in(6) ? random.below(300) : random.below(20);
  if (random.one_in(10)) {
    a.kind = Kind::null_text;
  } else if (wide) {
    a.kind = Kind::wide_text;
    for (size_t n = length; n > 0; --n) a.wide.push_back(wide_unit(random));
  } else {
    a.kind = Kind::text;
    a.text = random_text(random, length, kPrintfFill);
  }
  m.add(a);
  m.most += std::max<uint64_t>(written(w, false), length + 6) + 2;
  m.c.format += "%" + f + w + p + size + type;
}

void pointer_conversion(Making& m) {
  Random& random = m.random;
  static const std::vector<std::string> sizes = {"", "", "", "h", "l", "I64", "w"};
  const std::string size = random.pick(sizes), f = flags(random), w = width(m, m.budget - m.most);
  const std::string p = precision(m, 12);
  if (!m.room_for(1)) return;
  m.add({Kind::word, number(random), {}, {}});
  m.most += std::max<uint64_t>(written(w, false), 12) + 2;
  m.c.format += "%" + f + w + p + size + "p";
}

// %n, never 'h' or "hh": Windows stores a short there, Wine an int.
void count_conversion(Making& m) {
  Random& random = m.random;
  static const std::vector<std::string> sizes = {"", "", "", "l", "w", "L", "I32"};
  const std::string size = random.pick(sizes);
  if (!m.room_for(1)) return;
  m.add({Kind::count, 0, {}, {}});
  m.c.format += "%" + (random.one_in(6) ? flags(random) : std::string()) + size + "n";
}

void percent(Making& m) {
  m.c.format += "%%";
  m.most += 1;
}

// Any known conversion.
void known_conversion(Making& m, bool with_pointers) {
  switch (m.random.below(with_pointers ? 10 : 6)) {
    case 0:
    case 1:
    case 2: integer_conversion(m); break;
    case 3:
    case 4: real_conversion(m, true, 40); break;
    case 5: percent(m); break;
    case 6: character_conversion(m); break;
    case 7: string_conversion(m); break;
    case 8: pointer_conversion(m); break;
    default: count_conversion(m); break;
  }
}

// A conversion or size prefix msvcrt may not know, or a format cut off
// inside a conversion, with a number after it in case it takes one.
void unknown_conversion(Making& m) {
  static const std::vector<std::string> unknown = {
      "y", "k", "b", "B", "v", "q", "Z", "m", "r", "!", "'", "&", "=", "~", "|", ":", "I", "I6", "I3", "I6d", "I3d",
      "Iy", "I64y", "hy", "ly", "5y", "-08.3y", "+y", " y", "#y", "qd", "Fd", "Nd", "Lx", "F", "N", "w", "ww",
      "hh", "lh", "Iq", "I32q", "I64q", "F%d", "-5%d", "5.2%x", "l%u", "0", "-", "+", " ", "#", ".", "5", ".5",
      "l", "h", "L", "I64", "I32", "lld", "lli", "llo", "llx", "llu", "z", "j", "t", "zq", "jy", "5%", "-3%", "l%",
      "#%", "05%", ".2%", "h%", "%"};
  std::string conversion = m.random.pick(unknown);
  // "ll" conversions take two words.
  const bool takes_quad = conversion.starts_with("ll");
  if (!m.room_for(takes_quad ? 2 : 1)) return;
  m.c.format += "%" + conversion;
  m.most += 40;
  if (takes_quad)
    m.add({Kind::quad, quad(m.random), {}, {}});
  else
    m.add({Kind::word, number(m.random), {}, {}});
}

std::string escaped_text(std::string_view bytes) {
  return escaped(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace
}  // namespace printf_corpus

const char* printf_function_name(PrintfFunction function) {
  switch (function) {
    case PrintfFunction::sprintf: return "sprintf";
    case PrintfFunction::snprintf: return "_snprintf";
    case PrintfFunction::vsnprintf: return "_vsnprintf";
    case PrintfFunction::vsprintf: return "vsprintf";
    case PrintfFunction::scprintf: return "_scprintf";
  }
  return "?";
}

PrintfCase printf_case(uint64_t seed, size_t index) {
  using namespace printf_corpus;
  Random random(seed * 0x9E3779B97F4A7C15ull + index * 0x100000001B3ull + 0x5851F42D4C957F2Dull);
  Making m{.c = {}, .most = 0, .budget = 0, .random = random, .words = 0};
  static const std::vector<PrintfFunction> functions = {
      PrintfFunction::sprintf,   PrintfFunction::sprintf,  PrintfFunction::snprintf, PrintfFunction::snprintf,
      PrintfFunction::vsnprintf, PrintfFunction::vsprintf, PrintfFunction::scprintf};
  m.c.function = index % 10 == 7 ? (random.one_in(2) ? PrintfFunction::snprintf : PrintfFunction::vsnprintf)
                                 : random.pick(functions);
  const bool counted = m.c.function == PrintfFunction::snprintf || m.c.function == PrintfFunction::vsnprintf;
  // What the buffer holds with its NUL, where nothing cuts the output.
  m.budget = counted || m.c.function == PrintfFunction::scprintf ? 20000 : kPrintfBuffer - 200;
  switch (index % 10) {
    case 0:  // one integer conversion between short texts
      m.literal(6);
      integer_conversion(m);
      m.literal(6);
      break;
    case 1:  // one floating-point conversion of a finite value
      m.literal(6);
      real_conversion(m, false, 40);
      m.literal(6);
      break;
    case 2:  // floating-point conversions of anything, the specials among them
      for (uint32_t n = 1 + random.below(3); n > 0; --n) {
        m.literal(4);
        real_conversion(m, true, 25);
      }
      break;
    case 3:  // several known conversions
    case 7:  // the same, cut by the count
      for (uint32_t n = 2 + random.below(6); n > 0 && m.room_for(4); --n) {
        m.literal(8);
        known_conversion(m, true);
      }
      m.literal(8);
      break;
    case 4:  // characters and strings, narrow and wide
      for (uint32_t n = 1 + random.below(4); n > 0 && m.room_for(4); --n) {
        m.literal(4);
        if (random.one_in(2)) string_conversion(m);
        else character_conversion(m);
      }
      break;
    case 5: {  // conversions msvcrt may not know, after known ones of numbers
      // An unknown conversion may take its words otherwise than the corpus
      // lays them out, so only more unknown ones follow it, whose words may
      // be anything.
      for (uint32_t n = random.below(3); n > 0 && m.room_for(4); --n) {
        m.literal(4);
        known_conversion(m, false);
      }
      for (uint32_t n = 1 + random.below(4); n > 0 && m.room_for(4); --n) {
        // A text after an unfinished conversion ("%l", "%5") finishes it:
        // no text here makes a string, character, %n or floating-point
        // conversion of one.
        const size_t text_from = m.c.format.size();
        m.literal(4);
        for (size_t k = text_from; k < m.c.format.size(); ++k)
          if (std::string_view("sScCnpPeEfgGaA*").find(m.c.format[k]) != std::string_view::npos) m.c.format[k] = 'x';
        unknown_conversion(m);
      }
      if (random.one_in(4)) m.c.format += random.one_in(2) ? "%" : "%-0";  // a conversion cut off by the end
      break;
    }
    case 6:  // counts written as the output grows
      for (uint32_t n = 1 + random.below(5); n > 0 && m.room_for(4); --n) {
        m.literal(12);
        if (random.one_in(2)) count_conversion(m);
        else known_conversion(m, false);
      }
      count_conversion(m);
      break;
    case 8:  // texts and numbers past the budget of a short buffer
      for (size_t n = random.below(900); n > 0; --n) m.c.format += text_byte(random, kPrintfFill);
      m.most += m.c.format.size();
      if (m.room_for(2)) integer_conversion(m);
      break;
    default:  // many digits: precisions up to the whole exact expansion
      m.literal(4);
      real_conversion(m, random.one_in(8), random.one_in(2) ? 1100 : 80);
      m.literal(4);
      break;
  }
  // A format too long for the buffer is cut back; its conversions fit it.
  if (m.most >= m.budget && !counted && m.c.function != PrintfFunction::scprintf) {
    m.c.format = "%d";
    m.c.args.assign(1, {Kind::word, number(random), {}, {}});
    m.most = 12;
  }
  if (counted && m.has_character) {
    // Its output fits the count (and the format the buffer, or it is cut back).
    if (m.most + 1 >= kPrintfBuffer) {
      m.c.format = "%c";
      m.c.args.assign(1, {Kind::word, 'A', {}, {}});
    }
    m.c.count = uint32_t(kPrintfBuffer);
  } else if (counted) {
    // A count about the output's length, or any up to the buffer's size.
    const uint64_t guess = std::min<uint64_t>(m.most, kPrintfBuffer);
    switch (random.below(7)) {
      case 0: m.c.count = random.below(4); break;
      case 6:
        m.c.count = 0;
        m.c.null_buffer = true;
        break;
      case 1: m.c.count = uint32_t(kPrintfBuffer); break;
      case 2: m.c.count = 1 + random.below(uint32_t(kPrintfBuffer)); break;
      default: m.c.count = uint32_t(random.below(uint32_t(std::max<uint64_t>(guess, 1)) + 1)); break;
    }
    // A count this low cannot hold what the most would be: the output is cut.
    if (m.most >= kPrintfBuffer) m.c.count = std::min<uint32_t>(m.c.count, kPrintfBuffer);
  }
  return m.c;
}

std::vector<uint32_t> printf_words(const PrintfCase& c, const std::function<uint32_t(size_t)>& address_of) {
  using namespace printf_corpus;
  std::vector<uint32_t> words;
  for (size_t i = 0; i < c.args.size(); ++i) {
    const PrintfArgument& a = c.args[i];
    switch (a.kind) {
      case Kind::word: words.push_back(uint32_t(a.bits)); break;
      case Kind::quad:
      case Kind::real:
        words.push_back(uint32_t(a.bits));
        words.push_back(uint32_t(a.bits >> 32));
        break;
      case Kind::null_text: words.push_back(0); break;
      case Kind::text:
      case Kind::wide_text:
      case Kind::count: words.push_back(address_of(i)); break;
    }
  }
  words.resize(kPrintfWords, 0);
  return words;
}

std::string printf_result(size_t index, const PrintfCase& c, int32_t returned, const uint8_t* buffer,
                          const std::vector<std::vector<uint8_t>>& cells) {
  using namespace printf_corpus;
  std::string line = "case " + std::to_string(index) + ": " + printf_function_name(c.function) + " returned " +
                     std::to_string(returned);
  if (c.function != PrintfFunction::scprintf && !c.null_buffer) {
    size_t written = kPrintfBuffer;
    while (written > 0 && buffer[written - 1] == kPrintfFill) --written;
    line += ", wrote \"" + escaped(buffer, written) + "\"";
  }
  char hex[4];
  for (const std::vector<uint8_t>& cell : cells) {
    line += ", n ";
    for (uint8_t b : cell) {
      std::snprintf(hex, sizeof hex, "%02X", b);
      line += hex;
    }
  }
  return line;
}

std::string printf_fault(size_t index) { return "case " + std::to_string(index) + ": faulted"; }

std::string describe_printf_case(const PrintfCase& c) {
  using namespace printf_corpus;
  std::string out = std::string(printf_function_name(c.function)) + "(";
  if (c.function != PrintfFunction::scprintf) out += c.null_buffer ? "NULL, " : "buffer, ";
  if (c.function == PrintfFunction::snprintf || c.function == PrintfFunction::vsnprintf)
    out += std::to_string(c.count) + ", ";
  out += "\"" + escaped_text(c.format) + "\"";
  char word[32];
  for (const PrintfArgument& a : c.args) {
    switch (a.kind) {
      case Kind::word: std::snprintf(word, sizeof word, "0x%X", unsigned(a.bits)); break;
      case Kind::quad: std::snprintf(word, sizeof word, "0x%llXull", static_cast<unsigned long long>(a.bits)); break;
      case Kind::real: std::snprintf(word, sizeof word, "double 0x%016llX", static_cast<unsigned long long>(a.bits)); break;
      case Kind::null_text: std::snprintf(word, sizeof word, "NULL"); break;
      case Kind::count: std::snprintf(word, sizeof word, "&count"); break;
      case Kind::text:
        out += ", \"" + escaped_text(a.text) + "\" (" + std::to_string(a.text.size()) + " bytes)";
        continue;
      case Kind::wide_text: {
        out += ", " + wide_text_listing(a.wide);
        continue;
      }
    }
    out += std::string(", ") + word;
  }
  return out + ")";
}

}  // namespace gaugehost::generate
