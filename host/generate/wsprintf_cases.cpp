#include "generate/wsprintf_cases.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "generate/escaped.h"
#include "generate/random_session.h"
#include "generate/random_text.h"

namespace gaugehost::generate {

namespace {

using Kind = WsprintfArgument::Kind;

// Numbers from the edges of 32 bits, and a few ordinary ones.
uint32_t number(Random& random) {
  static const std::vector<uint32_t> edges = {0,          1,          9,          10,         0x7FFFFFFF, 0x80000000,
                                              0xFFFFFFFF, 0xFFFFFFFE, 0x8000,     0xFFFF,     0x10000,    255,
                                              1000000000, 4294967286, 0x12345678, 0xABCDEF};
  switch (random.below(4)) {
    case 0: return random.pick(edges);
    case 1: return random.below(1000);
    case 2: return uint32_t(-int32_t(random.below(1000)));
    default: return uint32_t(random.next());
  }
}

// A length for a string argument: short mostly, any length up to past the
// 1024-character limit, or right at the limit.
size_t string_length(Random& random) {
  switch (random.below(4)) {
    case 0: return random.below(1101);
    case 1: return 1020 + random.below(8);
    default: return random.below(24);
  }
}

// A UTF-16 unit: ASCII mostly; now and then one of U+0080 to U+00FF, an
// accented Latin letter of U+0100 to U+017F, a full-width form or a CJK
// ideograph. Windows writes other characters, and the letters of U+0100 to
// U+017F that are no accented letter (stroked ones, ligatures, dotless i,
// kra, eng, long s), as some character of its choice (its "best fit", its own
// data): the corpus leaves them out. So it does the character that the
// Windows-1252 code page writes as the fill byte.
uint16_t wide_unit(Random& random) {
  static const std::vector<uint16_t> own_choice = {0x110, 0x111, 0x126, 0x127, 0x131, 0x132, 0x133,
                                                   0x138, 0x13F, 0x140, 0x141, 0x142, 0x149, 0x14A,
                                                   0x14B, 0x166, 0x167, 0x17F};
  uint16_t unit;
  switch (random.below(10)) {
    case 0: unit = uint16_t(0x80 + random.below(0x80)); break;
    case 1:
      unit = uint16_t(0x100 + random.below(0x80));
      if (std::find(own_choice.begin(), own_choice.end(), unit) != own_choice.end()) unit = 0x100;
      break;
    case 2: unit = uint16_t(0xFF01 + random.below(0x5E)); break;
    case 3: unit = uint16_t(0x4E00 + random.below(0x5200)); break;
    default: unit = uint16_t(0x20 + random.below(0x5F)); break;
  }
  return unit == 0xCC ? uint16_t('x') : unit;
}

std::string decimal(uint64_t value) { return std::to_string(value); }

// Flags, width, precision and size prefix in front of a conversion.
struct Modifiers {
  std::string flags, width, precision, size;
};

// Flags in the order "-", "#", "0", each at most once, are read alike by
// every wsprintfA; any other order or a repeat may end the conversion early,
// so that the words after it are taken differently.
Modifiers modifiers(Random& random, bool near_limit, bool any_flag_order, bool hexadecimal) {
  static const std::vector<std::string> ordered_flags = {"", "", "", "", "-", "#", "0", "-#", "-0", "#0", "-#0"};
  static const std::vector<std::string> other_flags = {"0-", "--", "00", "#-", "0#", "-0#", "0-#", "##", "0#-"};
  static const std::vector<std::string> big = {"1000", "1022", "1023", "1024", "1025", "1030", "2047", "4096",
                                               "99999", "400000000", "4294967295", "4294967297", "099999999999999999999"};
  Modifiers s;
  s.flags = any_flag_order && random.one_in(2) ? random.pick(other_flags) : random.pick(ordered_flags);
  // '#' asks for "0x" before hexadecimal; on any other conversion some
  // wsprintfA copy bytes they never wrote, so it stays with hexadecimal.
  size_t at = s.flags.rfind('-', 0) == 0 ? 1 : 0;
  while (!hexadecimal && at < s.flags.size() && s.flags[at] == '#') s.flags.erase(at, 1);
  if (near_limit || random.one_in(8)) s.width = random.pick(big);
  else if (random.one_in(2)) s.width = decimal(random.below(20));
  if (near_limit && random.one_in(2)) s.precision = "." + random.pick(big);
  else if (random.one_in(3)) s.precision = random.one_in(6) ? "." : "." + decimal(random.below(12));
  static const std::vector<std::string> sizes = {"", "", "", "h", "l"};
  s.size = random.pick(sizes);
  return s;
}

// The most characters `text` (a decimal width or precision) can stand for.
uint64_t at_most(const std::string& text) {
  uint64_t value = 0;
  for (char ch : text)
    if (ch >= '0' && ch <= '9') value = std::min<uint64_t>(value * 10 + uint64_t(ch - '0'), uint64_t(1) << 40);
  return value;
}

// Appends one conversion wsprintfA knows, and the argument it takes. With
// `strings`, the case may hold string conversions: then only what every
// wsprintfA reads alike is written, so each string conversion gets its own
// word; without, flags in any order and "%" after a size prefix too.
//
// `most` follows the most characters the output can hold so far. '#' stays
// away from conversions that may reach the output's limit: there some
// wsprintfA write past the buffer's end.
void known_conversion(Random& random, WsprintfCase& c, uint64_t& most, bool near_limit, bool strings) {
  static const std::string numeric = "diuxXp";
  uint32_t pick = random.below(strings ? 10 : 7);
  if (strings && pick == 6) pick = 0;
  char type = pick < 4 ? numeric[random.below(6)] : pick < 6 ? (random.one_in(2) ? 'c' : 'C') : pick == 6 ? '%'
              : random.one_in(2) ? 's' : 'S';
  // Where any word may reach a conversion, a character is narrow: a wide
  // one from an arbitrary word could be one Windows writes as a character
  // of its own choice (see wide_unit).
  if (!strings && type == 'C') type = 'c';
  Modifiers s = modifiers(random, near_limit, !strings, type == 'x' || type == 'X' || type == 'p');
  if (!strings && type == 'c' && s.size == "l") s.size.clear();
  WsprintfArgument arg;
  if (pick < 4) {
    arg.word = number(random);
  } else if (pick < 6) {
    // A character; its low byte (or the wide unit) never the fill.
    static const std::vector<uint32_t> edges = {0, 'A', 0x7F, 0x80, 0xE9, 0xFF, 0x100, 0x20AC, 0xFFFF, 0x10041, 0xFFFFFF41};
    arg.word = random.one_in(2) ? random.pick(edges) : 0x20 + random.below(0x5F);
  } else if (pick == 6) {
    c.format += "%" + s.flags + s.width + s.precision + s.size + "%";
    most += at_most(s.width) + at_most(s.precision) + 1;
    return;
  } else {
    bool wide = type == 'S' ? s.size != "h" : s.size == "l";
    if (random.one_in(12)) {
      arg.kind = Kind::null_text;
    } else if (wide) {
      arg.kind = Kind::wide_text;
      for (size_t n = string_length(random); n > 0; --n) arg.wide.push_back(wide_unit(random));
    } else {
      arg.kind = Kind::text;
      arg.text = random_text(random, string_length(random), kWsprintfFill);
    }
  }
  const uint64_t content = arg.kind == Kind::text ? arg.text.size() : arg.kind == Kind::wide_text ? arg.wide.size() : 20;
  most += std::max({at_most(s.width), at_most(s.precision), content}) + 2;
  if (most >= 960) s.flags.erase(std::remove(s.flags.begin(), s.flags.end(), '#'), s.flags.end());
  c.format += "%" + s.flags + s.width + s.precision + s.size + type;
  c.args.push_back(arg);
}

// Appends a conversion or size prefix wsprintfA may not know (or a format
// that ends inside a conversion), with a number after it in case the
// conversion takes one. Answers whether the conversion may read a string.
bool unknown_conversion(Random& random, WsprintfCase& c, uint64_t& most) {
  static const std::vector<std::string> unknown = {
      "o", "e", "E", "f", "g", "G", "a", "p", "q", "z", "j", "t", "L", "w", "b", "k", "m", "r", "v", "y", "!", " ", "+", "'",
      "*d", ".*d", "hhd", "lld", "I64d", "I32d", "I64x", "Ld", "wd", "ws", "zd", "hc", "#o", "+d", " d", "5.2f",
      "ls", "hs", "lp", "-p", "08p", "wc", "wS", "hS", "lS", "ld", "lx", "hu", "hx", "5", "-", "0", ".", "l", "h", "I"};
  std::string conversion = random.pick(unknown);
  most += 40;  // what a conversion it may be can show: 64 bits in digits, or a pad
  if (most >= 960) conversion.erase(std::remove(conversion.begin(), conversion.end(), '#'), conversion.end());
  if (conversion.empty()) conversion = "y";
  const bool takes_string = conversion.back() == 's' || conversion.back() == 'S';
  c.format += "%" + conversion;
  WsprintfArgument arg;
  if (takes_string) arg.kind = Kind::null_text;
  else arg.word = conversion.back() == 'c' ? 0x41 + random.below(26) : number(random);
  c.args.push_back(arg);
  return takes_string;
}

}  // namespace

WsprintfCase wsprintf_case(uint64_t seed, size_t index) {
  Random random(seed * 0x100000001B3ull + index);
  WsprintfCase c;
  uint64_t most = 0;
  auto literal = [&](size_t longest) {
    if (!random.one_in(2)) return;
    std::string words = random_text(random, random.below(uint32_t(longest) + 1), kWsprintfFill);
    most += words.size();
    c.format += words;
  };
  switch (index % 8) {
    case 0:
    case 1:  // one known conversion between short texts
      literal(6);
      known_conversion(random, c, most, false, true);
      literal(6);
      break;
    case 2:  // several known conversions
      for (uint32_t n = 2 + random.below(6); n > 0 && c.args.size() < kWsprintfWords; --n) {
        literal(4);
        known_conversion(random, c, most, false, true);
      }
      literal(4);
      break;
    case 3:  // widths and precisions near and past the limit
      literal(8);
      known_conversion(random, c, most, true, true);
      if (random.one_in(2)) known_conversion(random, c, most, random.one_in(2), true);
      literal(8);
      break;
    case 4: {  // a string of any length up to past the limit
      literal(8);
      const std::string before = c.format;
      while (c.args.empty() || c.args.back().kind == Kind::word) {
        c.format = before;
        c.args.clear();
        known_conversion(random, c, most, false, true);
      }
      literal(8);
      break;
    }
    case 5: {  // conversions and prefixes wsprintfA may not know, among numbers
      bool reads_string = false;
      for (uint32_t n = 1 + random.below(4); n > 0 && c.args.size() + 1 < kWsprintfWords; --n) {
        // A text after an unfinished conversion ("%l", "%5") finishes it: no
        // "s", "S", "c", "C" or "#" here, so no text makes a string or wide
        // character conversion of one, or puts '#' before a decimal one.
        const size_t text_from = c.format.size();
        literal(4);
        for (size_t k = text_from; k < c.format.size(); ++k)
          if (std::string_view("sScC#").find(c.format[k]) != std::string_view::npos) c.format[k] = 'x';
        if (random.one_in(2)) known_conversion(random, c, most, false, false);
        reads_string = unknown_conversion(random, c, most) || reads_string;
      }
      if (random.one_in(4)) c.format += random.one_in(2) ? "%" : "%-0";  // a conversion cut off by the end
      // Which word a string conversion reads depends on how the unknown ones
      // before it took theirs: every word of such a case is a null pointer.
      if (reads_string)
        for (WsprintfArgument& a : c.args) a = WsprintfArgument{Kind::null_text, 0, {}, {}};
      break;
    }
    case 6:  // text alone, past the limit, with "%%" in it
      for (size_t n = random.below(1400); n > 0; --n) c.format += random.one_in(50) ? "%%" : std::string(1, text_byte(random, kWsprintfFill));
      most += c.format.size();
      if (random.one_in(2)) known_conversion(random, c, most, random.one_in(2), true);
      break;
    default:  // many conversions: the output passes the limit as it grows
      for (uint32_t n = 6 + random.below(10); n > 0 && c.args.size() < kWsprintfWords; --n) {
        literal(30);
        known_conversion(random, c, most, random.one_in(4), true);
      }
      break;
  }
  return c;
}

std::string wsprintf_result(size_t index, uint32_t returned, const uint8_t* buffer) {
  size_t written = kWsprintfBuffer;
  while (written > 0 && buffer[written - 1] == kWsprintfFill) --written;
  return "case " + std::to_string(index) + ": returned " + std::to_string(returned) + ", wrote \"" +
         escaped(buffer, written) + "\"";
}

std::string wsprintf_fault(size_t index) { return "case " + std::to_string(index) + ": faulted"; }

std::string describe_wsprintf_case(const WsprintfCase& c) {
  std::string out = "wsprintfA(buffer, \"" + escaped(reinterpret_cast<const uint8_t*>(c.format.data()), c.format.size()) + "\"";
  char word[16];
  for (const WsprintfArgument& a : c.args) {
    switch (a.kind) {
      case Kind::word:
        std::snprintf(word, sizeof word, "0x%X", unsigned(a.word));
        out += std::string(", ") + word;
        break;
      case Kind::null_text: out += ", NULL"; break;
      case Kind::text:
        out += ", \"" + escaped(reinterpret_cast<const uint8_t*>(a.text.data()), a.text.size()) + "\" (" +
               std::to_string(a.text.size()) + " bytes)";
        break;
      case Kind::wide_text: {
        out += ", " + wide_text_listing(a.wide);
        break;
      }
    }
  }
  return out + ")";
}

}  // namespace gaugehost::generate
