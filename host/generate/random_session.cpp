#include "generate/random_session.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "model/panel_model.h"
#include "model/scenario_protocol.h"

namespace gaugehost::generate {

namespace {

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// A packed value: four digits of 0 to 15 in the low 16 bits, or a value
// from the edges (past 16 bits, all bits set, negative, the ends of the range
// a packed variable takes). With `narrow`, only values below 2^24, which a
// 24-bit significand holds.
std::string packed_value(Random& random, bool narrow) {
  if (narrow) {
    std::string wide = packed_value(random, false);
    if (wide == "0") return wide;
    if (wide.rfind("0x", 0) != 0) return hex(random.below(1u << 24));
    return hex(std::stoull(wide, nullptr, 16) & 0xFFFFFF);
  }
  static const std::vector<std::string> wide_words = {"0xFFFFFFFF", "0x80000000", "0x7FFFFFFF", "0x10000", "0xFFFF"};
  // The ends of what a packed variable takes, -2^31 to 2^32-1, in decimal.
  static const std::vector<std::string> range_ends = {"4294967295", "-2147483648", "-1", "2147483648", "-0"};
  switch (random.below(10)) {
    case 0: return "0";
    case 1: {  // digits within the usual 0..9 only
      uint32_t value = 0;
      for (int digit = 0; digit < 4; ++digit) value = value << 4 | random.below(10);
      return hex(value);
    }
    case 2: return hex(uint32_t(random.next()));                        // anything in 32 bits
    case 3: return hex(uint32_t(random.below(16) + 1) << 16 | random.below(0x10000));  // just past 16 bits
    case 4: return random.pick(wide_words);
    case 5: return "-" + std::to_string(random.below(70000) + 1);        // negative: the low word of its two's complement
    case 6: return random.pick(range_ends);
    default: {  // every digit 0..15 in every position
      uint32_t value = 0;
      for (int digit = 0; digit < 4; ++digit) value = value << 4 | random.below(16);
      return hex(value);
    }
  }
}

// A double as the scenario reader reads it back exactly: the shortest text
// that rounds to it.
std::string double_text(double value) {
  char text[40];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// A double from the edges: zeros of both signs, NaN, infinities, the
// largest and smallest, negative and huge values, and ordinary ones. With
// `narrow`, only values whose significand has at most 24 bits.
std::string double_value(Random& random, bool narrow) {
  if (narrow) {
    if (random.one_in(2)) return random.pick(edges_of_24_bits());
    std::string whole = std::to_string(int64_t(random.below(1u << 22)) - (1 << 21));
    return random.one_in(2) ? whole : whole + random.pick(std::vector<std::string>{".5", ".25", ".125"});
  }
  static const std::vector<std::string> edges = {
      "0", "-0.0", "nan", "inf", "-inf", "1", "-1", "0.5", "-0.5", "1e308", "-1e308",
      "1.7976931348623157e308", "-1.7976931348623157e308", "2.2250738585072014e-308", "4.9406564584124654e-324",
      "-4.9406564584124654e-324", "1e-300", "4294967296", "-2147483648", "9.2233720368547758e18",
      "1e19", "-1e19", "0.1", "65535.99"};
  switch (random.below(4)) {
    case 0: return std::to_string(int64_t(random.below(2000001)) - 1000000);
    case 1: {  // a short decimal with an exponent
      std::string text = random.one_in(2) ? "-" : "";
      text += std::to_string(random.below(1000000)) + "." + std::to_string(random.below(1000));
      return text + "e" + std::to_string(int(random.below(601)) - 300);
    }
    default: return random.pick(edges);
  }
}

// A double cut to a 24-bit significand, toward zero.
double narrowed(double value) {
  if (value == 0 || !std::isfinite(value)) return value;
  int exponent = 0;
  const double fraction = std::frexp(value, &exponent);
  return std::ldexp(std::trunc(std::ldexp(fraction, 24)), exponent - 24);
}

// A number from a range [low, high] of whole numbers: an end or its
// neighbour (one step past it too), a value a knob reaches from an end or
// from a point spread across the range (a half, a quarter, a tenth) in one
// click of its place (1, 10, 100, ...), a point spread across it, or any
// value in it.
int64_t ranged_whole(Random& random, int64_t low, int64_t high) {
  const int64_t span = high - low;
  auto spread = [&] {
    static const int64_t parts[] = {2, 4, 10};
    const int64_t n = parts[random.below(3)];
    return low + span * int64_t(random.below(uint32_t(n - 1)) + 1) / n;
  };
  switch (random.below(4)) {
    case 0: {
      const int64_t ends[] = {low, high, low + 1, high - 1, low - 1, high + 1};
      return ends[random.below(6)];
    }
    case 1: {
      const int64_t from = random.one_in(2) ? (random.one_in(2) ? low : high) : spread();
      int64_t place = 1;
      for (uint32_t places = random.below(10); places > 0 && place * 10 <= std::max<int64_t>(span, 1); --places)
        place *= 10;
      return random.one_in(2) ? from + place : from - place;
    }
    case 2: return spread();
    default: return low + int64_t(random.next() % uint64_t(span + 1));
  }
}

// A double from a range [low, high], by the same plan: the ends and the
// doubles next to them, points spread across it, steps of a power of ten
// from those, any value in it.
double ranged_double(Random& random, double low, double high) {
  const double span = high - low;
  auto spread = [&] {
    static const double parts[] = {2, 4, 10};
    const double n = parts[random.below(3)];
    return low + span * double(random.below(uint32_t(n - 1)) + 1) / n;
  };
  switch (random.below(4)) {
    case 0: {
      const double ends[] = {low, high, std::nextafter(low, high), std::nextafter(high, low),
                             std::nextafter(low, -HUGE_VAL), std::nextafter(high, HUGE_VAL)};
      return ends[random.below(6)];
    }
    case 1: {
      const double from = random.one_in(2) ? (random.one_in(2) ? low : high) : spread();
      const double place = std::pow(10.0, double(int(random.below(7)) - 3));
      return random.one_in(2) ? from + place : from - place;
    }
    case 2: return spread();
    default: return low + span * double(random.next() >> 11) / 9007199254740992.0;  // 53 random bits
  }
}

// A value for a variable with a declared range, as its kind writes it: an
// integer as the number, digits as their packed word (1750 as 0x1750),
// a double exactly. A number the kind cannot hold (digits past eight, an
// integer beyond 32 bits) falls back to the range's lowest end.
std::string ranged_value(const PanelFacts::HostVariable& v, Random& random, bool narrow) {
  const ValueRange& range = *v.range;
  if (v.kind == ValueKind::real) {
    const double value = ranged_double(random, range.lowest, range.highest);
    return double_text(narrow ? narrowed(value) : value);
  }
  int64_t number = ranged_whole(random, int64_t(range.lowest), int64_t(range.highest));
  uint32_t word = 0;
  if (v.kind == ValueKind::digits) {
    if (number < 0 || number > 99999999) number = int64_t(range.lowest);
    for (int shift = 0; number > 0; shift += 4, number /= 10) word |= uint32_t(number % 10) << shift;
  } else {
    if (number < INT32_MIN || number > int64_t(UINT32_MAX)) number = int64_t(range.lowest);
    word = uint32_t(number);
  }
  // At 24-bit precision the host's value, as a double, must fit 24 bits.
  if (narrow && !fits_24_bits(double(word))) word &= 0xFFFFFF;
  if (v.kind == ValueKind::digits || narrow) return hex(word);
  return std::to_string(number);
}

std::string value_for(const PanelFacts::HostVariable& v, Random& random, bool narrow) {
  // Three in four from the gauge's own range; the rest from the edges, out
  // of the range and malformed.
  if (v.range && !random.one_in(4)) return ranged_value(v, random, narrow);
  return v.packed ? packed_value(random, narrow) : double_value(random, narrow);
}

enum class Where { inside, seam, between, panel_edge };

std::string click(const PanelFacts& panel, Random& random) {
  // In 64 bits: the boxes and the panel's size are the module's, so their
  // edges and the points just past them may lie beyond 32 bits.
  int64_t x = 0, y = 0;
  Where where = panel.areas.empty() ? Where::between : Where(random.below(4));
  // Inside areas and on their seams half the time: that is where clicks do something.
  if (random.one_in(3) && !panel.areas.empty()) where = Where::inside;
  auto within = [&](int64_t from, int count) {
    return count > 0 ? from + int64_t(random.below(uint32_t(count))) : from;
  };
  switch (where) {
    case Where::inside: {
      const PanelFacts::Box& a = random.pick(panel.areas);
      x = within(a.x, a.width);
      y = within(a.y, a.height);
      break;
    }
    case Where::seam: {
      // An edge column or row of a box, or the one just past it; the other
      // coordinate inside the box or on its edges too.
      const PanelFacts::Box& a = random.pick(panel.areas);
      const int64_t left = a.x, top = a.y;
      std::vector<int64_t> columns = {left - 1, left, left + a.width - 1, left + a.width};
      std::vector<int64_t> rows = {top - 1, top, top + a.height - 1, top + a.height};
      x = random.one_in(2) ? random.pick(columns) : within(a.x, a.width);
      y = random.one_in(2) ? random.pick(rows) : within(a.y, a.height);
      if (model::area_holds(a, x, y)) x = random.pick(columns);
      break;
    }
    case Where::between: {
      // A point of the panel that no area holds (or the last one tried).
      for (int tries = 0; tries < 32; ++tries) {
        x = within(0, panel.width);
        y = within(0, panel.height);
        bool held = false;
        for (const PanelFacts::Box& a : panel.areas)
          held = held || model::area_holds(a, x, y);
        if (!held) break;
      }
      break;
    }
    case Where::panel_edge: {
      // The panel's own first or last column or row: the last pixels a click
      // may hit (a scenario's click outside the panel is refused).
      const bool column = random.one_in(2);
      x = column ? (random.one_in(2) ? 0 : int64_t(panel.width) - 1) : within(0, panel.width);
      y = column ? within(0, panel.height) : (random.one_in(2) ? 0 : int64_t(panel.height) - 1);
      break;
    }
  }
  // Just past an area that touches the panel's edge is the edge itself.
  if (panel.width > 0 && panel.height > 0) {
    x = std::clamp<int64_t>(x, 0, panel.width - 1);
    y = std::clamp<int64_t>(y, 0, panel.height - 1);
  }
  return "click " + std::to_string(x) + " " + std::to_string(y);
}

std::string argument(Random& random) {
  switch (random.below(4)) {
    case 0: return "";
    case 1: return " 0";
    case 2: return " " + std::to_string(random.below(16));
    default: return " " + hex(uint32_t(random.next()));
  }
}

}  // namespace

uint64_t Random::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

bool fits_24_bits(double value) {
  if (value == 0 || !std::isfinite(value)) return true;
  int exponent = 0;
  const double scaled = std::ldexp(std::frexp(value, &exponent), 24);  // the significand, 24 bits before the point
  return scaled == std::trunc(scaled);
}

const std::vector<std::string>& edges_of_24_bits() {
  static const std::vector<std::string> edges = {
      "0", "-0.0", "nan", "inf", "-inf", "1", "-1", "0.5", "-0.75", "65535", "-2147483648", "4294967296", "1e10",
      "3.4028234663852886e38", "1.1754943508222875e-38", "1.401298464324817e-45", "4.9406564584124654e-324",
      "8.98846567431158e307", "-8.98846567431158e307", "16777215", "-8388607.5"};
  return edges;
}

std::vector<uint16_t> session_control_words() {
  std::vector<uint16_t> words;
  for (uint16_t precision : {0x000, 0x200, 0x300})          // 24, 53, 64 bits
    for (uint16_t rounding : {0x000, 0x400, 0x800, 0xC00})  // nearest, down, up, toward zero
      words.push_back(uint16_t(0x7F | precision | rounding));
  return words;
}

namespace {
constexpr const char* kMarker = "# session ";
}

std::string session_marker(uint64_t seed) { return kMarker + std::to_string(seed); }

std::optional<uint64_t> session_seed(const std::string& line) {
  const std::string marker = kMarker;
  if (line.compare(0, marker.size(), marker) != 0 || line.size() == marker.size()) return std::nullopt;
  uint64_t seed = 0;
  for (size_t i = marker.size(); i < line.size(); ++i) {
    if (line[i] == '\r' && i + 1 == line.size()) break;
    if (line[i] < '0' || line[i] > '9') return std::nullopt;
    seed = seed * 10 + uint64_t(line[i] - '0');
  }
  return seed;
}

std::vector<std::string> split_sessions(const std::string& text) {
  std::vector<std::string> sessions;
  for (size_t line = 0; line < text.size();) {
    size_t end = text.find('\n', line);
    end = end == std::string::npos ? text.size() : end + 1;
    if (session_seed(text.substr(line, end - line - (text[end - 1] == '\n')))) sessions.emplace_back();
    if (!sessions.empty()) sessions.back().append(text, line, end - line);
    line = end;
  }
  return sessions;
}

std::string random_session(const PanelFacts& panel, uint64_t seed, size_t actions) {
  using model::StepKind;
  Random random(seed);
  std::string out = session_marker(seed) + "\n";
  const uint16_t control_word = random.pick(session_control_words());
  // At 24-bit precision the values the host hands over fit 24 bits. A real
  // x87 loads any double exactly whatever the precision, but the virtual
  // machine the judge runs Windows programs in rounds every double it loads
  // to the precision (its x87 is QEMU's): values that need more bits would
  // measure that flaw, not the host.
  const bool narrow = (control_word & 0x300) == 0;
  out += "x87-control-word " + hex(control_word) + "\n";
  out += "stack-alignment " + std::to_string(random.below(4)) + "\n";
  model::ScenarioProtocol protocol;
  for (size_t done = 0; done < actions; ++done) {
    StepKind kind = StepKind::click;
    const uint32_t roll = random.below(100);
    if (roll < 40) kind = StepKind::click;
    else if (roll < 62) kind = StepKind::refresh;
    else if (roll < 82 && !panel.variables.empty()) kind = StepKind::set;
    else if (roll < 95) kind = StepKind::initialize;  // one of the gauge routines, below
    else kind = StepKind::kill;
    // What the protocol does not allow where the session stands (before the
    // first install, after a kill: all but a value set) becomes the install
    // it waits for; the first action is always the install.
    if (done == 0 || !protocol.allows(kind)) kind = StepKind::install;
    std::string line;
    switch (kind) {
      case StepKind::install: line = "install" + argument(random); break;
      case StepKind::click: line = click(panel, random); break;
      case StepKind::refresh: line = "refresh"; break;
      case StepKind::kill: line = "kill"; break;
      case StepKind::set: {
        const PanelFacts::HostVariable& v = random.pick(panel.variables);
        line = "set " + std::to_string(v.token) + " " + value_for(v, random, narrow);
        break;
      }
      default: {
        static const std::vector<std::pair<StepKind, std::string>> routines = {
            {StepKind::initialize, "initialize"}, {StepKind::update, "update"}, {StepKind::draw, "draw"},
            {StepKind::query, "query"},           {StepKind::generate, "generate"}};
        const auto& [routine, verb] = random.pick(routines);
        kind = routine;
        line = verb + (routine == StepKind::generate ? argument(random) : "");
      }
    }
    protocol.take(kind);
    out += line + "\n";
  }
  return out;
}

}  // namespace gaugehost::generate
