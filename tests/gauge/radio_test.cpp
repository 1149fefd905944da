// The radio module, loaded from dist/ into the emulated CPU.
#include <cmath>
#include <cstring>
#include <limits>

#include "records.h"
#include "support.h"

namespace gaugehost::testing {
namespace {

namespace L = layout;
const char* const kRadioFile = "Zarn.radio.gau";
// The tree checked below has the background at 0, the prefix window at 1 and four window and knob
// pairs at 2 to 9, which leaves 10 for the lamp. An element added ahead of it moves this index.
constexpr size_t kLamp = 10;  // index of the lamp element in tree order
constexpr uint32_t kHidden = L::element::hidden;

// The token handed to ModuleTest is the variable that show() writes, so show() changes the
// frequency. The lamp's variable has to be set through set_variable with TOKEN_LAMP.
class Radio : public ModuleTest {
 protected:
  Radio() : ModuleTest(kRadioFile, TOKEN_RADIO_FREQUENCY) {}
  uint32_t lamp_flags() { return gauge->draw_flags_of(kLamp); }
};

// Each test body runs once per entry of kLoadConfigs, and SetUp opens a new module for each run,
// so no state passes from one test to the next.
INSTANTIATE_TEST_SUITE_P(Loads, Radio, ::testing::ValuesIn(kLoadConfigs), config_name);

TEST_P(Radio, RecordsInTheImageHoldTheirValues) {
  expect_linkage_and_header(*gauge, "Zarn.radio");

  const ExpectedElement tree[] = {
      {0, 4096, 0, 0, 1, 0, 6},                                  // background
      {2, -1, 37, 118, 7, 1, 0},                                 // prefix window
      {2, -1, 87, 118, 7, 1, 1},  {4, 8192, 82, 136, 3, 2, 0},   // digit 1 window and knob
      {2, -1, 136, 118, 7, 1, 1}, {4, 8192, 131, 136, 3, 2, 0},  // digit 2
      {2, -1, 185, 118, 7, 1, 1}, {4, 8192, 180, 136, 3, 2, 0},  // digit 3
      {2, -1, 235, 118, 7, 1, 1}, {4, 8192, 230, 136, 3, 2, 0},  // digit 4
      {0, 12288, 87, 252, 7, 1, 0},                              // lamp
  };
  expect_element_tree(*gauge, tree, {18, 22, TOKEN_RADIO_FREQUENCY});

  gauge->install(0);
  ASSERT_EQ(gauge->log().at(0).operation, "bind_variable");
  // The first argument of bind_variable is the guest address of the lamp's source record. Its
  // first word is the token, and the six words at offsets 4 to 24 must still be zero after
  // install.
  uint32_t lamp_source = words(gauge->log()[0]).at(0);
  EXPECT_FALSE(lamp_source >= gauge->root() && lamp_source < gauge->root() + 80);  // stands alone
  EXPECT_EQ(word(lamp_source), TOKEN_LAMP);
  for (uint32_t offset = 4; offset < 28; offset += 4) EXPECT_EQ(word(lamp_source + offset), 0u) << offset;

  constexpr uint32_t knob = 0x20200000;
  // The position in this list is the 1-based number that click_area and ClickResult::area use: 2
  // to 9 are the knob halves, left before right, and 10 is the lamp. Knob halves have a handler
  // and no event of their own; the lamp's area has an event and no handler.
  const ExpectedArea areas[] = {
      {1, 0, 0, 0, 0, -1, 0xA700, 0, 0, false},
      {2, 71, 141, 24, 36, 2, 0xA700, knob, 0, true},  {2, 97, 141, 24, 36, 1, 0xA700, knob, 0, true},
      {2, 121, 141, 24, 36, 2, 0xA700, knob, 0, true}, {2, 146, 141, 24, 36, 1, 0xA700, knob, 0, true},
      {2, 169, 141, 24, 36, 2, 0xA700, knob, 0, true}, {2, 195, 141, 24, 36, 1, 0xA700, knob, 0, true},
      {2, 219, 141, 24, 36, 2, 0xA700, knob, 0, true}, {2, 245, 141, 24, 36, 1, 0xA700, knob, 0, true},
      {2, 87, 252, 28, 34, 5, 0xA700, 0x20000000, EVENT_LAMP_AREA, false},
      {3, 0, 0, 0, 0, -1, 0, 0, 0, false},
      {0, 0, 0, 0, 0, -1, 0, 0, 0, false},
  };
  expect_mouse_areas(*gauge, areas);
}

TEST_P(Radio, InstallBindsTheLampFirstAndUpdateSettlesItBeforeForwarding) {
  gauge->install(7);
  ASSERT_EQ(operations(*gauge), (std::vector<std::string>{"bind_variable", "install_elements", "install_mouse_areas",
                                                          "register_mouse_areas"}));
  uint32_t lamp_source = words(gauge->log()[0]).at(0);
  uint32_t host_record = word(gauge->root() + L::static_image::host_record);
  EXPECT_EQ(words(gauge->log()[1]), (std::vector<uint32_t>{gauge->root(), 7}));
  EXPECT_EQ(words(gauge->log()[2]).at(2), host_record + 4);

  // Watch the lamp flag at the moment the module hands the update to the host.
  Machine& m = gauge->machine();
  // Replacing a slot in a copy leaves the host's own table as it was. The module sees the copy
  // only once the import table points to it.
  uint32_t table = copy_of_services(*gauge);
  std::vector<uint32_t> flags_seen;
  m.write32(table + 4 * L::slot::update_elements,
            m.add_host_function("watching update_elements", 1, Convention::stdcall,
                                [&](Machine&, const StackArgs&) -> uint32_t {
                                  flags_seen.push_back(lamp_flags());
                                  return 0;
                                }));
  m.write32(gauge->import_table() + 4, table);
  EXPECT_EQ(lamp_flags(), 7u);  // lit until the first update
  gauge->clear_log();
  gauge->set_variable(TOKEN_LAMP, 0.0);
  gauge->update();
  // The replaced update_elements leaves no log entry, so the lamp's read is the only operation
  // recorded for this update.
  EXPECT_EQ(operations(*gauge), std::vector<std::string>{"read_variable"});
  EXPECT_EQ(words(gauge->log()[0]), std::vector<uint32_t>{lamp_source});
  gauge->set_variable(TOKEN_LAMP, 1.0);
  gauge->update();
  // The flags are sampled inside the host call. If the module forwarded first and settled the lamp
  // afterwards, the list would be 7 and then kHidden | 7.
  EXPECT_EQ(flags_seen, (std::vector<uint32_t>{kHidden | 7, 7}));
}

TEST_P(Radio, LampFollowsItsVariable) {
  gauge->install(0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    uint32_t flags;
  };
  // The cases run in order on one module, so each starts from the lamp state the previous one
  // left. Zero of either sign and NaN hide the lamp; any other value listed lights it, even the
  // smallest denormal, which a conversion to integer would turn into 0. The repeated NaN and 2.5
  // show that the flag is set from the value and not toggled.
  const Case cases[] = {
      {0.0, kHidden | 7}, {1.0, 7},  {-0.0, kHidden | 7}, {-1.0, 7}, {std::numeric_limits<double>::denorm_min(), 7},
      {nan, kHidden | 7}, {nan, kHidden | 7}, {2.5, 7}, {2.5, 7}, {0.0, kHidden | 7}, {-nan, kHidden | 7},
      {std::numeric_limits<double>::infinity(), 7},
  };
  for (const Case& c : cases) {
    gauge->set_variable(TOKEN_LAMP, c.value);
    gauge->refresh();
    EXPECT_EQ(lamp_flags(), c.flags) << c.value;
  }
  // The lamp keeps its state through kill and a later install.
  gauge->set_variable(TOKEN_LAMP, 0.0);
  // The lamp must be hidden before kill, because a newly installed module has it lit: flags of 7
  // after the second install would mean the state was lost.
  gauge->refresh();
  gauge->kill();
  gauge->install(0);
  EXPECT_EQ(lamp_flags(), kHidden | 7);
  EXPECT_EQ(gauge->picture().ops.size(), 10u);  // everything but the hidden lamp
}

TEST_P(Radio, HandlersStepDigitsAndSwitchTheLastOne) {
  gauge->install(0);
  // Areas: 2/3 digit1 down/up, 4/5 digit2, 6/7 digit3, 8/9 digit4 switch (left/right).
  struct Case {
    std::optional<uint32_t> shown;
    size_t area;
    uint32_t sent;
  };
  // Digits 1 to 3 step within 0 to 9. Up turns 9 and anything above it into 0; down turns 0 into 9
  // and otherwise subtracts one, so 0xF000 becomes 0xE000. The neighbouring digits stay as they
  // are: 0x2395 with digit 3 up gives 0x2305.
  std::vector<Case> cases = {
      {std::nullopt, 3, 0x1000}, {std::nullopt, 6, 0x0090}, {std::nullopt, 9, 0x0005}, {std::nullopt, 8, 0x0005},
      {0x9000, 3, 0x0000}, {0x0000, 2, 0x9000}, {0x2945, 5, 0x2045}, {0x2045, 4, 0x2945},
      {0x2305, 6, 0x2395}, {0x2395, 7, 0x2305},  // no carry
      {0xA000, 3, 0x0000}, {0xF000, 2, 0xE000}, {0x0A00, 4, 0x0900},  // host digits 10 to 15
      {0x12345, 7, 0x2355},  // bit 16 set: shows 12345, the store clears it
  };
  // Both halves of the last knob do the same thing: 0 becomes 5, and every other value from 1 to
  // 15 becomes 0. So 0x2340 sends 0x2345, while 0x2345 and 0x234F both send 0x2340.
  for (uint32_t d = 0; d < 16; ++d)
    for (size_t area : {8, 9}) cases.push_back({0x2340 | d, area, 0x2340u | (d == 0 ? 5u : 0u)});
  for (const Case& c : cases) {
    std::unique_ptr<Gauge> fresh;
    if (c.shown) {
      show(*c.shown);
    } else {
      // This module has not been refreshed, so its handlers start from a frequency of 0. The
      // shared gauge can't serve here, since earlier cases may have left a value in it.
      fresh = open_module(kRadioFile, GetParam());
      fresh->install(0);
    }
    Gauge& g = c.shown ? *gauge : *fresh;
    SCOPED_TRACE("area " + std::to_string(c.area) + " on " + (c.shown ? std::to_string(*c.shown) : "fresh"));
    ClickResult result = click_area(g, c.area);
    EXPECT_TRUE(result.handler_ran);
    EXPECT_EQ(only_event(result), std::make_pair(EVENT_RADIO_FREQUENCY_SET, c.sent));
  }
}

TEST_P(Radio, WindowsShowThePrefixAndTheDigits) {
  gauge->install(0);
  for (uint32_t d = 0; d < 16; ++d) {
    // Multiplying by 0x1111 puts the same digit in all four places, for example 0xA * 0x1111 =
    // 0xAAAA. From 10 on the windows show "-", yet the knob frames still follow the raw digit.
    show(d * 0x1111);
    std::string t = digit_text(d);
    EXPECT_EQ(gauge->texts(), (std::vector<std::string>{"1", t, t, t, t})) << d;
    EXPECT_EQ(gauge->frames(), (std::vector<uint32_t>{d, d, d, d})) << d;
  }
  show(0x12345);
  EXPECT_EQ(gauge->texts(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(gauge->frames(), (std::vector<uint32_t>{2, 3, 4, 5}));
  show(0x80002345);
  EXPECT_EQ(gauge->texts(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

TEST_P(Radio, OnlyThePrefixRefreshesTheCachedFrequency) {
  gauge->install(0);
  show(0x2345);
  Machine& m = gauge->machine();
  const ElementInfo& prefix = gauge->elements()[1];
  const ElementInfo& digit1 = gauge->elements()[2];
  // A digit window's callback with another value leaves the cache alone...
  GuestArg other[] = {double(0x7777)};
  // The refresh left 0x2345 in the cache, so digit 1 up must send 0x3345. Had this callback stored
  // its argument, the click would send 0x8777.
  m.call(digit1.string_callback, other, Returns::floating, "digit1_text");
  EXPECT_EQ(only_event(click_area(*gauge, 3)).second, 0x3345u);
  // ...the prefix stores whatever it is given, 0 and bit 31 included, and returns it unchanged.
  for (uint32_t value : {0u, 0x80002345u}) {
    GuestArg arg[] = {double(value)};
    EXPECT_EQ(m.call(prefix.string_callback, arg, Returns::floating, "prefix_text").value, double(value));
    // Area 7 steps digit 3 up, which adds 0x10 as long as that digit is below 9. The results are
    // 0x0010 for 0 and 0x2355 for 0x80002345, whose top bit is dropped from the event.
    EXPECT_EQ(only_event(click_area(*gauge, 7)).second, ((value & 0xFFFF) + 0x10) & 0xFFFF);
  }
  // Without a buffer the prefix writes nothing but still stores.
  m.write32(prefix.address + L::string_element::string, 0);
  GuestArg arg[] = {double(0x5000)};
  EXPECT_EQ(m.call(prefix.string_callback, arg, Returns::floating, "prefix_text").value, double(0x5000));
  EXPECT_EQ(only_event(click_area(*gauge, 3)).second, 0x6000u);
}

TEST_P(Radio, LampAreaRunsNoModuleCode) {
  gauge->install(0);
  ClickResult result = gauge->click(100, 262);
  EXPECT_EQ(result.area, 10u);
  EXPECT_FALSE(result.handler_ran);
  EXPECT_EQ(result.instructions, 0u);
  ASSERT_EQ(result.events.size(), 1u);
  EXPECT_EQ(result.events[0].id, EVENT_LAMP_AREA);
  EXPECT_TRUE(result.events[0].from_area);
}

TEST_P(Radio, ClicksBetweenTheHalvesAndOnPaintedControlsRunNothing) {
  gauge->install(0);
  // These columns lie between the halves: knob 1's left half covers x 71 to 94 and its right half
  // starts at 97, leaving 95 and 96. The rows are the first, a middle and the last of the areas' y
  // range, 141 to 176.
  for (int x : {95, 96, 145, 193, 194, 243, 244})
    for (int y : {141, 160, 176}) EXPECT_FALSE(gauge->click(x, y).area) << x << "," << y;
  EXPECT_EQ(gauge->click(169, 150).area, 5u);  // in knob 2's right half and knob 3's left half: the first wins
  // The last two points are one row above and one row below knob 1's left half, at y 140 and 177.
  const std::pair<int, int> painted[] = {{90, 138},  {45, 128}, {45, 150}, {65, 247}, {145, 226},
                                         {234, 244}, {193, 40}, {85, 55},  {87, 140}, {87, 177}};
  for (auto [x, y] : painted) EXPECT_FALSE(gauge->click(x, y).area) << x << "," << y;
}

}  // namespace
}  // namespace gaugehost::testing
