// The transcript both hosts print (gaugehost here, winehost under Wine): its
// shape, its independence from the load address, and the shared hit testing.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "play/scenario.h"
#include "model/panel_model.h"

namespace gaugehost {
namespace {

// Plays a short session on the real transponder module and compares the printed transcript with
// known lines, then checks the formatting and hit testing functions directly. This helper opens
// the module at a given base, runs the script with the transcript switched on and returns what was
// printed; a script that fails shows up as a non-zero result together with the error text.
std::string transcript(uint32_t base, const std::string& script) {
  Gauge::Options options;
  options.base = base;
  auto gauge = Gauge::open(ZARN_DIST_DIR "/Zarn.transponder.gau", options);
  std::istringstream in(script);
  std::ostringstream out, err;
  ScenarioOptions scenario;
  scenario.transcript = true;
  EXPECT_EQ(run_scenario(*gauge, in, "t", scenario, out, err), 0) << err.str();
  return out.str();
}

TEST(Transcript, ListsCallsCallbacksAndResultsTheSameAtAnyBase) {
  // The padded set line must come out trimmed in the transcript, and the expect line must leave no
  // trace in it.
  const std::string script =
      "install\n  set TOKEN_TRANSPONDER_CODE 0x1234  \nexpect texts \"\"\nrefresh\nclick 365 100\nclick 1 1\nkill\n";
  std::string at_home = transcript(0, script);
  // Addresses inside the module print as m+offset, so moving the module must not change a single
  // character.
  EXPECT_EQ(at_home, transcript(0x30000000, script));
  std::istringstream lines(at_home);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  // 0x1234 is 4660 in decimal, the form in which the callbacks report it. They appear after ">
  // refresh", so the set by itself runs none of them.
  const std::vector<std::string> want_start = {
      "> install",
      "  call install_elements(m+0x2A00, 0x0)",
      "  call install_mouse_areas(m+0x2080, m+0x2020, host_record+0x4)",
      "  call register_mouse_areas(m+0x2080, m+0x2020)",
      "> set TOKEN_TRANSPONDER_CODE 0x1234",
      "> refresh",
      "  call update_elements(m+0x2A00)",
      "  source callback of element 2 -> 4660",
      "  string callback of element 2 -> 4660",
      "  source callback of element 3 -> 1",
  };
  ASSERT_GE(got.size(), want_start.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + long(want_start.size())), want_start);
  // The click on area 7 turns the third digit up by one, so 0x1234 is sent as 0x1244.
  const std::vector<std::string> want_end = {
      "  texts \"1\" \"2\" \"3\" \"4\"",
      "  frames 1 2 3 4",
      "  flags 0x1 0x7 0x3 0x7 0x3 0x7 0x3 0x7 0x3",
      "> click 365 100",
      "  call send_event(0x100B3, 0x1244)",
      "  area 7",
      "> click 1 1",
      "  area none",
      "> kill",
      "  call unregister_mouse_areas(m+0x2080, m+0x2020)",
      "  call kill_elements(m+0x2A00)",
  };
  EXPECT_EQ(std::vector<std::string>(got.end() - long(want_end.size()), got.end()), want_end);
}

TEST(Transcript, NamesWordsAndResultsAlikeOnBothHosts) {
  // The image covers 0x10000000 to 0x1000FFFF. The word 0x10010000 is the first one past it and
  // prints as a bare number, while 0x500004 lies 4 bytes into the host record.
  EXPECT_EQ(model::transcript_call("x", {0x10000000, 0x10002A00, 0x1000FFFF + 1, 0x500004, 0x1234}, 0x10000000,
                                   0x10000, 0x500000),
            "x(m+0x0, m+0x2A00, 0x10010000, host_record+0x4, 0x1234)");
  // A number is a number at any base, even one that falls inside the image.
  EXPECT_EQ(model::transcript_call("install_elements", {0x10002A00, 0x10002A00}, 0x10000000, 0x10000, 0),
            "install_elements(m+0x2A00, 0x10002A00)");
  EXPECT_EQ(model::transcript_call("send_event", {0x10000004, 0x10000008}, 0x10000000, 0x10000, 0),
            "send_event(0x10000004, 0x10000008)");
  EXPECT_EQ(model::transcript_callback("source", 0, 7), "source callback of element 1 -> 7");
  // Printed as an integer, -0.0 would lose its sign, so it goes out as raw bits. The index is
  // 0-based and the printed element number 1-based.
  EXPECT_EQ(model::transcript_callback("source", 1, -0.0), "source callback of element 2 -> bits 0x8000000000000000");
  EXPECT_EQ(model::transcript_callback("string", 2, 0.5), "string callback of element 3 -> bits 0x3FE0000000000000");
  // The sign and payload of a NaN may differ, so the comparison stops after 34 characters, just
  // inside the word "bits".
  EXPECT_EQ(model::transcript_callback("string", 2, NAN).substr(0, 34), "string callback of element 3 -> bi");
}

TEST(Transcript, FirstChildAreaInListOrderWinsAndBoxesExcludeTheirFarEdges) {
  struct Box {
    uint32_t kind;
    int x, y, width, height;
  };
  // The entries of kind 1 and 3 cover the whole panel, yet a point such as 5,5 hits nothing, so
  // they do not count. The two boxes of kind 2 overlap for x from 20 to 29.
  const std::vector<Box> areas = {
      {1, 0, 0, 100, 100}, {2, 10, 10, 20, 20}, {2, 20, 10, 20, 20}, {3, 0, 0, 100, 100}};
  // The box at 10 is 20 wide and covers x 10 to 29. So 29,29 lies in both boxes and goes to index
  // 1, 30,10 goes to index 2, and 40,10 is just past the second box.
  const struct {
    int x, y;
    std::optional<size_t> hit;
  } cases[] = {{10, 10, 1}, {29, 29, 1}, {30, 10, 2}, {39, 29, 2}, {40, 10, {}}, {20, 30, {}}, {5, 5, {}}, {9, 15, {}}};
  for (const auto& c : cases) EXPECT_EQ(model::hit_area(areas, c.x, c.y), c.hit) << c.x << "," << c.y;
}

}  // namespace
}  // namespace gaugehost
