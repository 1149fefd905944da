// The small plain-C gauge built the ordinary ways (tests/fixtures/ordinary):
// each loads with the toolchain's own startup and runtime, shows and turns
// its digit at its own base and moved, and the build that needs the
// toolchain's DLLs is refused naming them. Prints each build's imports and
// the instructions its load took.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "gauge/gauge.h"

namespace gaugehost {
namespace {

constexpr uint32_t TOKEN_KNOB_CODE = 38, EVENT_KNOB_SET = 0x100B3;

std::string fixture(const std::string& build) {
  return std::string(ZARN_FIXTURE_DIR) + "/ordinary/ordinary." + build + ".gau";
}

struct Build {
  const char* name;
  const char* text_of_5;  // the window's text for the digit 5
};

class OrdinaryBuild : public ::testing::TestWithParam<Build> {};

TEST_P(OrdinaryBuild, LoadsShowsAndTurnsItsDigit) {
  for (uint32_t base : {0u, 0x30000000u}) {
    SCOPED_TRACE(base ? "moved" : "at its own base");
    Gauge::Options options;
    options.base = base;
    auto gauge = Gauge::open(fixture(GetParam().name), options);
    const uint64_t load = gauge->machine().instructions_total();
    if (base == 0) {
      std::map<std::string, int> per_dll;
      for (const ImportedFunction& import : gauge->image().imports) ++per_dll[import.dll];
      std::string imports;
      for (const auto& [dll, count] : per_dll) imports += " " + dll + " " + std::to_string(count);
      std::printf("%s: imports%s; load %llu instructions\n", GetParam().name, imports.c_str(),
                  static_cast<unsigned long long>(load));
    }
    gauge->install();
    gauge->set_variable(TOKEN_KNOB_CODE, 5.0);
    gauge->refresh();
    EXPECT_EQ(gauge->texts(), std::vector<std::string>{GetParam().text_of_5});
    EXPECT_EQ(gauge->frames(), std::vector<uint32_t>{5});
    ClickResult up = gauge->click(35, 70);
    ASSERT_EQ(up.events.size(), 1u);
    EXPECT_EQ(up.events[0].id, EVENT_KNOB_SET);
    EXPECT_EQ(up.events[0].value, 6u);
    gauge->set_variable(TOKEN_KNOB_CODE, 0.0);
    gauge->refresh();
    ClickResult down = gauge->click(15, 70);
    ASSERT_EQ(down.events.size(), 1u);
    EXPECT_EQ(down.events[0].value, 7u) << "wraps below 0";
    gauge->kill();
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OrdinaryBuild,
                         ::testing::Values(Build{"c_o2", "5"}, Build{"c_static", "5"}, Build{"cpp_static", "5"},
                                           Build{"clang_lld", "5"}, Build{"kernel32_only", "5"},
                                           Build{"printf_float", "2"}),  // 5/8 printed "%.2f" is 0.62
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OrdinaryBuild, NeedingTheToolchainsDllsIsRefusedNamingThem) {
  try {
    Gauge::open(fixture("cpp_dlls"));
    ADD_FAILURE() << "loaded";
  } catch (const LoadError& error) {
    EXPECT_STREQ(error.what(),
                 "needs libgcc_s_dw2-1.dll and libstdc++-6.dll, which Windows does not have: link them statically "
                 "or ship them beside the gauge");
  }
}

}  // namespace
}  // namespace gaugehost
