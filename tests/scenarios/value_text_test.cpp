// Values in their declared kind (gauge/value_text.h): how each kind reads,
// and scenario lines rewritten by declared name that still mean what they
// meant.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "gauge/value_text.h"
#include "generate/random_session.h"
#include "model/scenario_reader.h"
#include "model/variable_value.h"

namespace gaugehost {
namespace {

// Declares a small set of variables and events and checks how values are written under them.
// Single values are formatted first, then whole scenario lines are rewritten from numbers to
// declared names, and finally random sessions are rewritten and their values compared with the
// originals. The tests share this one constant, which is parsed and resolved inside the lambda
// before it becomes const.
const Declarations kDeclared = [] {
  Declarations d = parse_declarations(R"({
    "variables": [
      {"name": "TOKEN_ALTITUDE", "token": 31745, "type": "packed", "kind": "integer",
       "lowest": -1000, "highest": 50000},
      {"name": "TOKEN_COUNT", "token": 31746, "type": "packed", "kind": "integer", "lowest": 0, "highest": 4000000000},
      {"name": "TOKEN_CODE", "token": 38, "type": "packed", "kind": "digits", "lowest": 0, "highest": 7777},
      {"name": "TOKEN_WORD", "token": 39, "type": "packed"},
      {"name": "TOKEN_DISTANCE", "token": 26, "type": "double"}
    ],
    "events": [
      {"name": "EVENT_ALTITUDE_SET", "id": "0x1FC01", "sets": "TOKEN_ALTITUDE"},
      {"name": "EVENT_CODE_SET", "id": "0x100B3", "sets": "TOKEN_CODE"},
      {"name": "EVENT_DISTANCE_SET", "id": "0x100B4", "sets": "TOKEN_DISTANCE"},
      {"name": "EVENT_BUTTON", "id": "0x10132"}
    ]
  })", "x.gau.json");
  d.resolve("x.gau.json");
  return d;
}();

TEST(ValueText, EachKindReadsInItsOwnNotation) {
  EXPECT_EQ(word_text(kDeclared.variable(31745), 12400), "12400");
  // The word is read as a signed 32-bit number because the variable's range goes below zero:
  // 0xFFFFFC18 is 2^32 - 1000.
  EXPECT_EQ(word_text(kDeclared.variable(31745), 0xFFFFFC18), "-1000");
  EXPECT_EQ(word_text(kDeclared.variable(31746), 0xFFFFFFFF), "4294967295");  // its range reaches past 2^31-1
  EXPECT_EQ(word_text(kDeclared.variable(38), 0x1200), "0x1200");
  // Digits are padded to four hex places, so a code with leading zeros keeps its full width.
  EXPECT_EQ(word_text(kDeclared.variable(38), 0x5), "0x0005");
  EXPECT_EQ(word_text(kDeclared.variable(39), 0x12345), "0x12345");
  // A null declaration is allowed and reads like a packed variable of no stated kind: hex, padded
  // to at least four places.
  EXPECT_EQ(word_text(nullptr, 0x100), "0x0100");
  // The text is short but must still name the same double, so 0.1 stays "0.1", the smallest
  // denormal stays "5e-324", and negative zero keeps its sign.
  for (const auto& [value, text] : std::vector<std::pair<double, std::string>>{
           {12400, "12400"}, {0.1, "0.1"}, {-0.0, "-0"}, {1e300, "1e+300"}, {NAN, "nan"}, {-INFINITY, "-inf"},
           {5e-324, "5e-324"}, {12345.678, "12345.678"}})
    EXPECT_EQ(double_text(value), text);
  // An event's value reads as the variable it sets holds it; one that sets nothing, as its word.
  EXPECT_EQ(event_value_text(kDeclared, 0x1FC01, 12000), "12000");
  EXPECT_EQ(event_value_text(kDeclared, 0x100B3, 0x1200), "0x1200");
  // The variable this event sets is a double, which has no packed notation, so the word is written
  // as an unsigned decimal.
  EXPECT_EQ(event_value_text(kDeclared, 0x100B4, 0xFFFFFFFF), "4294967295");
  // An event that sets nothing prints plain hex without padding, unlike a packed variable; an
  // undeclared event below does the same.
  EXPECT_EQ(event_value_text(kDeclared, 0x10132, 0x2A), "0x2A");
  EXPECT_EQ(event_value_text(kDeclared, 0x12345, 7), "0x7");
}

TEST(ValueText, ScenarioLinesNameTheirVariablesAndEvents) {
  // Each pair is a line and its rewritten form. The value is converted and not just copied: 0x9780
  // is 38784 for an integer variable, 4660 is 0x1234 for a digits one. Event ids may come in
  // decimal as well, 65715 being 0x100B3.
  const std::pair<const char*, const char*> cases[] = {
      {"set 31745 0x9780", "set TOKEN_ALTITUDE 38784"},
      {"set TOKEN_ALTITUDE -0x3E8", "set TOKEN_ALTITUDE -1000"},
      {"set 38 4660", "set TOKEN_CODE 0x1234"},
      {"set 26 1.50", "set TOKEN_DISTANCE 1.5"},
      {"set 77 0x10", "set 77 16"},  // nothing declares 77: a double
      {"expect variable 31745 12400", "expect variable TOKEN_ALTITUDE 12400"},
      {"expect event 0x1FC01 0xFFFFFC18", "expect event EVENT_ALTITUDE_SET -1000"},
      {"expect event 65715 4608", "expect event EVENT_CODE_SET 0x1200"},
      {"expect event 0x10132 1", "expect event EVENT_BUTTON 0x1"},
      // Lines it cannot read, or that name no value, stay as they are.
      {"set 31745 1.5", "set 31745 1.5"},
      {"set TOKEN_NONE 1", "set TOKEN_NONE 1"},
      {"expect texts \"12 00\"", "expect texts \"12 00\""},
      {"click 10 20", "click 10 20"},
      {"expect flags 3 0x7", "expect flags 3 0x7"},
  };
  for (const auto& [line, declared] : cases) EXPECT_EQ(declared_line(kDeclared, line), declared) << line;
  // A negative event value, as an integer's event shows, reads back as its word.
  std::istringstream text("expect event EVENT_ALTITUDE_SET -1000\n");
  const model::Scenario read = model::read_scenario(text);
  ASSERT_FALSE(read.refusal);
  // The step holds the 32-bit word, so -1000 is stored as 2^32 - 1000.
  EXPECT_EQ(read.steps.at(0).value, 0xFFFFFC18u);
  // One below the lowest signed 32-bit number, -2147483648, so no word can hold it.
  std::istringstream past("expect event EVENT_ALTITUDE_SET -2147483649\n");
  EXPECT_TRUE(model::read_scenario(past).refusal);
}

// Every value a random session sets, rewritten, reads back as the same value.
TEST(ValueText, RewrittenSessionsSetTheSameValues) {
  generate::PanelFacts panel{.width = 100, .height = 50, .areas = {{10, 10, 20, 20}}, .variables = {}};
  // The five declared variables, plus 77, which has no declaration and so is treated as a double.
  for (uint32_t token : {31745u, 31746u, 38u, 39u, 26u, 77u}) {
    const VariableDeclaration* v = kDeclared.variable(token);
    // For token 77 the lookup gives null, and the fallbacks describe an unpacked variable without
    // a kind or a range.
    panel.variables.push_back({.token = token,
                               .packed = v && v->type == VariableType::packed,
                               .kind = v ? v->kind : ValueKind::unstated,
                               .range = v ? v->range : std::nullopt});
  }
  size_t sets = 0;
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    std::istringstream lines(generate::random_session(panel, seed, 50));
    for (std::string line; std::getline(lines, line);) {
      // The other lines of a session are skipped because this test compares what set lines store.
      if (line.rfind("set ", 0) != 0) continue;
      ++sets;
      const std::string rewritten = declared_line(kDeclared, line);
      std::istringstream a(line), b(rewritten);
      std::string set, token, before, after;
      a >> set >> token >> before;
      b >> set >> token >> after;
      // token now holds the name from the rewritten line, since the second read replaced the
      // first. The original is cut out of the line again: in "set 31745 0x9780" the second blank
      // is at 9, so 5 characters are taken from position 4.
      ASSERT_EQ(kDeclared.token(token), kDeclared.token(line.substr(4, line.find(' ', 4) - 4))) << rewritten;
      const VariableDeclaration* v = kDeclared.variable(*kDeclared.token(token));
      if (v && v->type == VariableType::packed) {
        // The parsed words are compared, as the text itself is expected to change, for example
        // from hex to decimal.
        EXPECT_EQ(model::packed_value(after), model::packed_value(before)) << line << " -> " << rewritten;
      } else {
        const double x = *model::double_value(before), y = *model::double_value(after);
        // NaN is not equal to itself and -0.0 equals 0.0, so NaN is tested apart and the sign is
        // compared in both branches.
        EXPECT_TRUE(std::isnan(x) ? std::isnan(y) && std::signbit(x) == std::signbit(y)
                                  : x == y && std::signbit(x) == std::signbit(y))
            << line << " -> " << rewritten;
      }
    }
  }
  // Guards against a pass in which hardly any set lines were produced and so nothing was compared.
  EXPECT_GT(sets, 1000u);
}

}  // namespace
}  // namespace gaugehost
