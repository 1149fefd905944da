// The shipped modules' declaration files, as gaugehost reads them beside the
// modules: every variable the records name is declared with the type the
// module reads it as, and the events set what the panels expect.
#include "support.h"

namespace gaugehost::testing {
namespace {

struct Shipped {
  const char* file;
  std::vector<std::tuple<uint32_t, std::string, VariableType>> variables;
  std::vector<std::tuple<uint32_t, std::string, std::optional<uint32_t>>> events;  // id, name, sets
};

void PrintTo(const Shipped& shipped, std::ostream* out) { *out << shipped.file; }

class ShippedDeclaration : public ::testing::TestWithParam<Shipped> {};

INSTANTIATE_TEST_SUITE_P(
    Modules, ShippedDeclaration,
    ::testing::Values(
        Shipped{"Zarn.transponder.gau",
                {{TOKEN_TRANSPONDER_CODE, "TOKEN_TRANSPONDER_CODE", VariableType::packed}},
                {{EVENT_TRANSPONDER_SET, "EVENT_TRANSPONDER_SET", TOKEN_TRANSPONDER_CODE}}},
        Shipped{"Zarn.radio.gau",
                {{TOKEN_RADIO_FREQUENCY, "TOKEN_RADIO_FREQUENCY", VariableType::packed},
                 {TOKEN_LAMP, "TOKEN_LAMP", VariableType::real}},
                {{EVENT_RADIO_FREQUENCY_SET, "EVENT_RADIO_FREQUENCY_SET", TOKEN_RADIO_FREQUENCY},
                 {EVENT_LAMP_AREA, "EVENT_LAMP_AREA", std::nullopt}}}),
    [](const auto& info) { return info.index == 0 ? "transponder" : "radio"; });

TEST_P(ShippedDeclaration, DeclaresEveryVariableAndEventTheModuleUses) {
  const Shipped& shipped = GetParam();
  auto gauge = Gauge::open(module_path(shipped.file));
  const Declarations& d = gauge->declarations();
  ASSERT_EQ(d.variables().size(), shipped.variables.size());
  for (const auto& [token, name, type] : shipped.variables) {
    ASSERT_NE(d.variable(token), nullptr) << token;
    EXPECT_EQ(d.variable(token)->name, name);
    EXPECT_EQ(d.variable(token)->type, type) << name;
    EXPECT_FALSE(d.variable(token)->meaning.empty()) << name;
  }
  ASSERT_EQ(d.events().size(), shipped.events.size());
  for (const auto& [id, name, sets] : shipped.events) {
    ASSERT_NE(d.event(id), nullptr) << id;
    EXPECT_EQ(d.event(id)->name, name);
    EXPECT_EQ(d.event(id)->sets, sets) << name;
  }
  // A whole session reads nothing undeclared and the gauge has its file's name.
  gauge->install(0);
  gauge->initialize();
  gauge->refresh();
  for (uint32_t token : gauge->tokens()) EXPECT_NE(d.variable(token), nullptr) << token;
  EXPECT_EQ(gauge->warnings(), std::vector<std::string>{});
}

}  // namespace
}  // namespace gaugehost::testing
