#include "generate/random_session.h"

#include <algorithm>

#include <cstdio>

#include "model/panel_model.h"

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

// A double from the edges: zeros of both signs, NaN, infinities, the
// largest and smallest, negative and huge values, and ordinary ones. With
// `narrow`, only values whose significand has at most 24 bits.
std::string double_value(Random& random, bool narrow) {
  static const std::vector<std::string> narrow_edges = {
      "0", "-0.0", "nan", "inf", "-inf", "1", "-1", "0.5", "-0.75", "65535", "-2147483648", "4294967296", "1e10",
      "3.4028234663852886e38", "1.1754943508222875e-38", "1.401298464324817e-45", "4.9406564584124654e-324",
      "8.98846567431158e307", "-8.98846567431158e307", "16777215", "-16777215.5"};
  if (narrow) {
    if (random.one_in(2)) return random.pick(narrow_edges);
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
  bool installed = false;
  auto line = [&](const std::string& text) { out += text + "\n"; };
  auto set = [&] {
    const PanelFacts::HostVariable& v = random.pick(panel.variables);
    return "set " + std::to_string(v.token) + " " + (v.packed ? packed_value(random, narrow) : double_value(random, narrow));
  };
  for (size_t done = 0; done < actions; ++done) {
    if (!installed) {
      // Mostly install at once; now and then a click or a value reaches the
      // gauge before it is installed, or after it was killed.
      if (done > 0 && random.one_in(4)) {
        line(random.one_in(2) || panel.variables.empty() ? click(panel, random) : set());
        continue;
      }
      line("install" + argument(random));
      installed = true;
      continue;
    }
    uint32_t roll = random.below(100);
    if (roll < 40) {
      line(click(panel, random));
    } else if (roll < 62) {
      line("refresh");
    } else if (roll < 82 && !panel.variables.empty()) {
      line(set());
    } else if (roll < 95) {
      static const std::vector<std::string> routines = {"initialize", "update", "draw", "query", "generate"};
      const std::string& routine = random.pick(routines);
      line(routine + (routine == "generate" ? argument(random) : ""));
    } else {
      line("kill");
      installed = false;
    }
  }
  return out;
}

}  // namespace gaugehost::generate
