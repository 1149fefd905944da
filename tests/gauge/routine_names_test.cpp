// The names the symbol maps beside the built modules give their routines,
// as gaugehost shows them in every fault and in `info`: the transponder's and
// the radio's by the names their layouts give (digit1_up, prefix_text, ...),
// every other gauge's by its layout, part and number (adf_knob1_up).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace gaugehost::testing {
namespace {

struct Named {
  const char* file;
  // Each child area's handler, in the module's list (areas without one left out).
  std::vector<std::string> handlers;
  // Each text window's callbacks ("variable_value / digit1_text") and each
  // knob's frame callback, in tree order.
  std::vector<std::string> callbacks;
};

void PrintTo(const Named& named, std::ostream* out) { *out << named.file; }

const Named kNamed[] = {
    {"Zarn.transponder.gau",
     {"digit1_down", "digit1_up", "digit2_down", "digit2_up", "digit3_down", "digit3_up", "digit4_down", "digit4_up"},
     {"variable_value / digit1_text", "digit1_frame", "variable_value / digit2_text", "digit2_frame",
      "variable_value / digit3_text", "digit3_frame", "variable_value / digit4_text", "digit4_frame"}},
    {"Zarn.radio.gau",
     {"digit1_down", "digit1_up", "digit2_down", "digit2_up", "digit3_down", "digit3_up", "digit4_toggle_left",
      "digit4_toggle_right"},
     {"variable_value / prefix_text", "variable_value / digit1_text", "digit1_frame", "variable_value / digit2_text",
      "digit2_frame", "variable_value / digit3_text", "digit3_frame", "variable_value / digit4_text", "digit4_frame"}},
    {"Zarn.adf.gau",
     {"adf_knob1_down", "adf_knob1_up", "adf_knob2_down", "adf_knob2_up", "adf_knob3_down", "adf_knob3_up"},
     {"variable_value / adf_window1_text", "variable_value / adf_window2_text", "adf_knob1_frame",
      "variable_value / adf_window3_text", "adf_knob2_frame", "variable_value / adf_window4_text",
      "adf_knob3_frame"}},
};

class RoutineNames : public ::testing::TestWithParam<Named> {};

TEST_P(RoutineNames, SymbolMapNamesEveryHandlerAndCallbackAtEitherBase) {
  for (const uint32_t base : {0u, 0x30000000u}) {
    SCOPED_TRACE(base ? "moved" : "at its preferred base");
    auto gauge = open_module(GetParam().file, {base, 0});
    gauge->install(0);
    std::vector<std::string> handlers, callbacks;
    for (const MouseAreaInfo& a : gauge->mouse_areas())
      if (a.handler) handlers.push_back(gauge->function_name(a.handler));
    for (const ElementInfo& e : gauge->elements()) {
      if (e.kind == layout::element::kind_string)
        callbacks.push_back(gauge->function_name(e.source_callback) + " / " + gauge->function_name(e.string_callback));
      if (e.kind == layout::element::kind_icon) callbacks.push_back(gauge->function_name(e.source_callback));
    }
    EXPECT_EQ(handlers, GetParam().handlers);
    EXPECT_EQ(callbacks, GetParam().callbacks);
  }
}

INSTANTIATE_TEST_SUITE_P(Modules, RoutineNames, ::testing::ValuesIn(kNamed),
                         [](const ::testing::TestParamInfo<Named>& info) {
                           const std::string file = info.param.file;
                           return file.substr(5, file.size() - 9);  // Zarn.NAME.gau
                         });

}  // namespace
}  // namespace gaugehost::testing
