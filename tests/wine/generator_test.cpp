// The judge's generators: a seed means one session or one wsprintfA case,
// sessions keep to what a panel host does and reach every edge they promise,
// and the corpus never hands a string conversion something that is not a
// string.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "generate/printf_cases.h"
#include "generate/random_session.h"
#include "generate/wsprintf_cases.h"
#include "model/panel_model.h"
#include "model/scenario_protocol.h"
#include "model/scenario_reader.h"
#include "model/variable_value.h"

namespace gaugehost::generate {
namespace {

using model::area_holds;
using model::split_words;

// A panel like the fixtures': two areas side by side, a packed and a
// double variable.
PanelFacts panel() {
  PanelFacts facts;
  facts.width = 100;
  facts.height = 80;
  facts.areas = {{10, 20, 15, 30}, {25, 20, 15, 30}};
  facts.variables = {{.token = 38, .packed = true}, {.token = 26, .packed = false}};
  return facts;
}

std::vector<std::vector<std::string>> lines_of_sessions(size_t count) {
  std::vector<std::vector<std::string>> sessions;
  for (uint64_t seed = 1; seed <= count; ++seed) {
    std::istringstream text(random_session(panel(), seed, 50));
    sessions.emplace_back();
    for (std::string line; std::getline(text, line);) sessions.back().push_back(line);
  }
  return sessions;
}

TEST(RandomSession, ASeedIsOneSessionThatAFileOfManyGivesBack) {
  EXPECT_EQ(random_session(panel(), 7, 50), random_session(panel(), 7, 50));
  EXPECT_NE(random_session(panel(), 7, 50), random_session(panel(), 8, 50));
  const std::string file = random_session(panel(), 7, 50) + random_session(panel(), 8, 50);
  EXPECT_EQ(split_sessions("# a comment first\n" + file),
            (std::vector<std::string>{random_session(panel(), 7, 50), random_session(panel(), 8, 50)}));
  EXPECT_EQ(session_seed("# session 42"), 42u);
  EXPECT_EQ(session_seed("# session 42\r"), 42u);
  EXPECT_EQ(session_seed("# sessions 42"), std::nullopt);
}

// Every session names its control word and alignment first, installs, and
// is a scenario the host's protocol allows (the scenario reader refuses any
// other), killing and installing again along the way.
TEST(RandomSession, KeepsToWhatAPanelHostDoes) {
  const std::vector<uint16_t> words = session_control_words();
  EXPECT_EQ(words.size(), 12u);
  std::set<std::string> verbs_before_install;
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    const std::string session = random_session(panel(), seed, 50);
    std::istringstream text(session);
    const model::Scenario read = model::read_scenario(text);
    EXPECT_FALSE(read.refusal) << read.refusal->problem << "\n" << session;
    ASSERT_EQ(read.steps.size(), 52u);
    ASSERT_EQ(read.steps[0].kind, model::StepKind::x87_control_word);
    EXPECT_NE(std::find(words.begin(), words.end(), read.steps[0].value), words.end());
    ASSERT_EQ(read.steps[1].kind, model::StepKind::stack_alignment);
    EXPECT_EQ(read.steps[2].kind, model::StepKind::install);
    model::ScenarioProtocol protocol;
    for (const model::ScenarioStep& step : read.steps) {
      if (!protocol.installed() && step.kind != model::StepKind::install) verbs_before_install.insert(step.words[0]);
      protocol.take(step.kind);
    }
  }
  // Between a kill and the next install, values are set.
  EXPECT_EQ(verbs_before_install, (std::set<std::string>{"x87-control-word", "stack-alignment", "set"}));
}

// The doubles a session at 24-bit precision sets from the edges each fit a
// 24-bit significand, as the scenario reader reads them.
TEST(RandomSession, TheEdgesAt24BitsFit24Bits) {
  for (const std::string& edge : edges_of_24_bits()) {
    const std::optional<double> value = model::double_value(edge);
    ASSERT_TRUE(value) << edge;
    EXPECT_TRUE(fits_24_bits(*value)) << edge;
  }
  for (double fits : {16777215.0, 8388607.5, -0.0, 1e10, 0x1p-1074})
    EXPECT_TRUE(fits_24_bits(fits)) << fits;
  for (double needs_more : {16777217.0, -16777215.5, 0.1, 4294967295.0})
    EXPECT_FALSE(fits_24_bits(needs_more)) << needs_more;
}

// A variable with a declared range gets its ends and their neighbours, what
// a knob reaches from there and from points spread across it, and values
// anywhere in it, as its kind writes them; and still values out of it.
TEST(RandomSession, DrawsValuesFromADeclaredRange) {
  PanelFacts facts = panel();
  facts.variables = {{.token = 77, .packed = true, .kind = ValueKind::integer, .range = ValueRange{0, 50000}},
                     {.token = 78, .packed = true, .kind = ValueKind::digits, .range = ValueRange{190, 1750}},
                     {.token = 79, .packed = false, .kind = ValueKind::real, .range = ValueRange{0, 199.9}}};
  std::map<std::string, std::set<double>> seen;
  size_t in_range = 0, sets = 0;
  for (uint64_t seed = 1; seed <= 2000; ++seed) {
    std::istringstream text(random_session(facts, seed, 50));
    const model::Scenario read = model::read_scenario(text);
    const bool narrow = (read.steps[0].value & 0x300) == 0;
    for (const model::ScenarioStep& step : read.steps) {
      if (step.kind != model::StepKind::set) continue;
      const bool packed = step.words[1] != "79";
      const std::optional<uint32_t> word = model::packed_value(step.words[2]);
      const std::optional<double> real = model::double_value(step.words[2]);
      ASSERT_TRUE(packed ? bool(word) : bool(real)) << step.text;
      double value = packed ? double(*word) : *real;
      if (narrow) {
        EXPECT_TRUE(fits_24_bits(value)) << step.text;
        continue;
      }
      if (step.words[1] == "78") {  // as its digits read: 0x1750 is 1750
        const std::string digits = step.words[2].rfind("0x", 0) == 0 ? step.words[2].substr(2) : "";
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        value = std::stod(digits);
      }
      seen[step.words[1]].insert(value);
      ++sets;
      in_range += step.words[1] == "77"   ? value >= 0 && value <= 50000
                  : step.words[1] == "78" ? value >= 190 && value <= 1750
                                          : value >= 0 && value <= 199.9;
    }
  }
  for (double v :
       {0.0, 1.0, 49999.0, 50000.0, 50001.0, 25000.0, 35000.0, 12500.0, 35100.0, 40000.0, 10.0, 4294967295.0})
    EXPECT_TRUE(seen["77"].count(v)) << v;
  for (double v : {189.0, 190.0, 191.0, 1749.0, 1750.0, 1751.0, 970.0, 1594.0})
    EXPECT_TRUE(seen["78"].count(v)) << v;
  for (double v : {0.0, 199.9, 99.95, -0.0})
    EXPECT_TRUE(seen["79"].count(v)) << v;
  EXPECT_TRUE(seen["79"].count(std::nextafter(199.9, 1000.0)));
  // Mostly in the range, not only.
  EXPECT_GT(in_range, sets / 2);
  EXPECT_LT(in_range, sets);
}

// Over many sessions: clicks inside every area, on its edges and past them,
// between the areas and on the panel's own edges, never outside it; every digit in every position;
// the doubles' edges; and at 24-bit precision only values 24 bits hold.
TEST(RandomSession, ReachesEveryEdgeItPromises) {
  std::set<std::string> clicks, packed_digits, doubles;
  for (const auto& lines : lines_of_sessions(400)) {
    const bool narrow = (std::stoul(split_words(lines[1])[1], nullptr, 16) & 0x300) == 0;
    for (const std::string& line : lines) {
      std::vector<std::string> w = split_words(line);
      if (w[0] == "click") {
        int x = std::stoi(w[1]), y = std::stoi(w[2]);
        const PanelFacts facts = panel();
        std::optional<size_t> hit;
        for (size_t i = 0; i < facts.areas.size() && !hit; ++i)
          if (area_holds(facts.areas[i], x, y)) hit = i;
        EXPECT_FALSE(x < 0 || y < 0 || x >= facts.width || y >= facts.height) << line;
        if (x == 0 || y == 0 || x == facts.width - 1 || y == facts.height - 1) clicks.insert("panel edge");
        clicks.insert(hit ? "area " + std::to_string(*hit) : "between");
        for (const PanelFacts::Box& a : facts.areas)
          if (y >= a.y && y < a.y + a.height && (x == a.x - 1 || x == a.x + a.width)) clicks.insert("just past an edge");
      } else if (w[0] == "set" && w[1] == "38" && w[2].rfind("0x", 0) == 0) {
        uint32_t value = uint32_t(std::stoul(w[2], nullptr, 16));
        if (narrow) {
          EXPECT_LT(value, 1u << 24) << line;
        }
        for (int digit = 0; digit < 4; ++digit)
          packed_digits.insert(std::to_string(digit) + ":" + std::to_string((value >> (4 * digit)) & 15));
        if (value > 0xFFFF) packed_digits.insert("past 16 bits");
      } else if (w[0] == "set" && w[1] == "26") {
        doubles.insert(w[2]);
      }
    }
  }
  EXPECT_EQ(clicks, (std::set<std::string>{"area 0", "area 1", "between", "panel edge", "just past an edge"}));
  EXPECT_EQ(packed_digits.size(), 4u * 16 + 1);
  for (const char* edge : {"nan", "-0.0", "inf", "-inf", "0", "1.7976931348623157e308", "4.9406564584124654e-324"})
    EXPECT_TRUE(doubles.count(edge)) << edge;
}

// The format holds no NUL and no fill byte, the words fit the calling
// routine, and every conversion and size prefix shows up. (That every
// string conversion gets a string is what the judge's run shows: a case
// that faults on either side is a difference.)
TEST(WsprintfCorpus, IsTheSameFromASeedAndCoversEveryConversion) {
  std::set<std::string> seen;
  for (size_t i = 0; i < 4000; ++i) {
    const WsprintfCase c = wsprintf_case(1, i);
    EXPECT_EQ(describe_wsprintf_case(c), describe_wsprintf_case(wsprintf_case(1, i)));
    EXPECT_EQ(c.format.find('\0'), std::string::npos);
    EXPECT_EQ(c.format.find(char(kWsprintfFill)), std::string::npos);
    EXPECT_LE(c.args.size(), kWsprintfWords);
    for (size_t at = c.format.find('%'); at != std::string::npos; at = c.format.find('%', at + 1)) {
      size_t end = c.format.find_first_of("cCdiuxXpsS%", at + 1);
      if (end == std::string::npos) break;
      seen.insert(c.format.substr(end, 1));
      const std::string modifiers = c.format.substr(at + 1, end - at - 1);
      for (const char* prefix : {"h", "l", "I64"})
        if (modifiers.ends_with(prefix)) seen.insert(prefix);
      at = end;
    }
  }
  for (const char* expected : {"c", "C", "d", "i", "u", "x", "X", "p", "s", "S", "%", "h", "l", "I64"})
    EXPECT_TRUE(seen.count(expected)) << expected;
}

// The same from a seed; the words fit the calling routine; every function,
// conversion and size prefix shows up, the specials and the cut and
// counted calls among them. (That every pointer conversion gets a pointer,
// and that no output runs past its buffer, is what the judge's run shows: a
// case that faults on either side is a difference.)
TEST(PrintfCorpus, IsTheSameFromASeedAndCoversEveryConversion) {
  std::set<std::string> seen;
  for (size_t i = 0; i < 4000; ++i) {
    const PrintfCase c = printf_case(1, i);
    EXPECT_EQ(describe_printf_case(c), describe_printf_case(printf_case(1, i)));
    EXPECT_EQ(c.format.find('\0'), std::string::npos);
    EXPECT_EQ(c.format.find(char(kPrintfFill)), std::string::npos);
    EXPECT_EQ(printf_words(c, [](size_t) { return 0u; }).size(), kPrintfWords) << describe_printf_case(c);
    seen.insert(printf_function_name(c.function));
    if (c.null_buffer) seen.insert("no buffer");
    if (c.function == PrintfFunction::snprintf && c.count < 4) seen.insert("a count of at most 3");
    for (const PrintfArgument& a : c.args)
      if (a.kind == PrintfArgument::Kind::real && (a.bits >> 52 & 0x7FF) == 0x7FF) seen.insert("inf or nan");
    for (size_t at = c.format.find('%'); at != std::string::npos; at = c.format.find('%', at + 1)) {
      const size_t end = c.format.find_first_of("cCdiouxXpsSneEfgGaA%", at + 1);
      if (end == std::string::npos) break;
      seen.insert(c.format.substr(end, 1));
      const std::string modifiers = c.format.substr(at + 1, end - at - 1);
      for (const char* prefix : {"h", "l", "ll", "I64", "I32", "w"})
        if (modifiers.ends_with(prefix)) seen.insert(prefix);
      // Where Windows and Wine part, the corpus keeps away.
      if (c.format[end] == 'n') {
        EXPECT_FALSE(modifiers.ends_with("h")) << "%hn stores a short on Windows, an int under Wine";
      }
      at = end;
    }
  }
  for (const char* expected : {"sprintf", "_snprintf", "_vsnprintf", "vsprintf", "_scprintf", "no buffer",
                               "a count of at most 3", "inf or nan", "c", "C", "d", "i", "o", "u", "x", "X", "p", "s",
                               "S", "n", "e", "E", "f", "g", "G", "a", "A", "%", "h", "l", "ll", "I64", "I32", "w"})
    EXPECT_TRUE(seen.count(expected)) << expected;
}

}  // namespace
}  // namespace gaugehost::generate
