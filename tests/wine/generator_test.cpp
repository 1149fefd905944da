// The judge's generators: a seed means one session or one wsprintfA case,
// sessions keep to what a panel host does and reach every edge they promise,
// and the corpus never hands a string conversion something that is not a
// string.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "generate/printf_cases.h"
#include "generate/random_session.h"
#include "generate/wsprintf_cases.h"
#include "model/panel_model.h"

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
  facts.variables = {{38, true}, {26, false}};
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
// then refreshes, kills and calls the gauge routines only while installed.
TEST(RandomSession, KeepsToWhatAPanelHostDoes) {
  const std::vector<uint16_t> words = session_control_words();
  EXPECT_EQ(words.size(), 12u);
  for (const auto& lines : lines_of_sessions(300)) {
    ASSERT_EQ(lines.size(), 53u);
    EXPECT_TRUE(session_seed(lines[0]));
    std::vector<std::string> control = split_words(lines[1]), alignment = split_words(lines[2]);
    ASSERT_EQ(control[0], "x87-control-word");
    EXPECT_NE(std::find(words.begin(), words.end(), std::stoul(control[1], nullptr, 16)), words.end());
    ASSERT_EQ(alignment[0], "stack-alignment");
    EXPECT_LE(std::stoul(alignment[1]), 3u);
    EXPECT_EQ(split_words(lines[3])[0], "install");
    bool installed = false;
    for (size_t i = 3; i < lines.size(); ++i) {
      const std::string verb = split_words(lines[i])[0];
      if (verb == "install") {
        EXPECT_FALSE(installed) << lines[i];
      } else if (verb != "click" && verb != "set") {
        EXPECT_TRUE(installed) << lines[i];
      }
      installed = verb == "kill" ? false : installed || verb == "install";
    }
  }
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
