// The transponder module, loaded from dist/ into the emulated CPU.
#include <cmath>
#include <cstring>

#include "records.h"
#include "support.h"

namespace gaugehost::testing {
namespace {

namespace L = layout;
const char* const kTransponderFile = "Zarn.transponder.gau";

// With the transponder's token in ModuleTest, show() sets the code variable and refreshes, which
// is how a test gives the module a known code before clicking.
class Transponder : public ModuleTest {
 protected:
  Transponder() : ModuleTest(kTransponderFile, TOKEN_TRANSPONDER_CODE) {}
};

INSTANTIATE_TEST_SUITE_P(Loads, Transponder, ::testing::ValuesIn(kLoadConfigs), config_name);

TEST_P(Transponder, RecordsInTheImageHoldTheirValues) {
  expect_linkage_and_header(*gauge, "Zarn.transponder");

  const ExpectedElement tree[] = {
      {0, 4096, 0, 0, 1, 0, 4},                                  // background
      {2, -1, 161, 36, 7, 1, 1}, {4, 8192, 156, 91, 3, 2, 0},  // window 1, knob 1
      {2, -1, 248, 36, 7, 1, 1}, {4, 8192, 244, 91, 3, 2, 0},  // window 2, knob 2
      {2, -1, 334, 36, 7, 1, 1}, {4, 8192, 330, 91, 3, 2, 0},  // window 3, knob 3
      {2, -1, 418, 36, 7, 1, 1}, {4, 8192, 413, 91, 3, 2, 0},  // window 4, knob 4
  };
  expect_element_tree(*gauge, tree, {25, 35, TOKEN_TRANSPONDER_CODE});
  // The host-owned words are still zero in the image before install.
  EXPECT_EQ(word(gauge->root() + L::static_image::host_record), 0u);
  // The odd indices are the four text windows; the knobs sit at the even ones. This has to be
  // checked before install, after which the host may have filled these words.
  for (size_t i : {1, 3, 5, 7}) EXPECT_EQ(word(gauge->elements()[i].address + L::string_element::string), 0u);
  // Each window has its own text callback.
  EXPECT_NE(gauge->elements()[1].string_callback, gauge->elements()[3].string_callback);

  gauge->install(0);
  constexpr uint32_t knob = 0x20200000;
  // List positions 2 to 9 are the area numbers used by the click tests: an even number is a knob's
  // left half and steps down, the next odd one is its right half and steps up.
  const ExpectedArea areas[] = {
      {1, 0, 0, 0, 0, -1, 0xA12A, 0, 0, false},
      {2, 131, 80, 41, 46, 2, 0xA700, knob, 0, true}, {2, 173, 80, 41, 46, 1, 0xA700, knob, 0, true},
      {2, 219, 80, 41, 46, 2, 0xA700, knob, 0, true}, {2, 260, 80, 41, 46, 1, 0xA700, knob, 0, true},
      {2, 306, 80, 41, 46, 2, 0xA700, knob, 0, true}, {2, 347, 80, 41, 46, 1, 0xA700, knob, 0, true},
      {2, 390, 80, 41, 46, 2, 0xA700, knob, 0, true}, {2, 430, 80, 41, 46, 1, 0xA700, knob, 0, true},
      {3, 0, 0, 0, 0, -1, 0, 0, 0, false},
      {0, 0, 0, 0, 0, -1, 0, 0, 0, false},  // trailing record, which nothing points to
  };
  expect_mouse_areas(*gauge, areas);
}

TEST_P(Transponder, EntryRoutineAnswersOneForEveryReason) {
  // The entry point is stored relative to the load address, so the actual base is added; this
  // keeps the call right when the module is loaded at 0x30000000. The reasons 0 to 3 are the four
  // that Windows passes to a DLL's entry routine.
  uint32_t entry = gauge->base() + gauge->image().entry_point_rva;
  for (uint32_t reason : {0u, 1u, 2u, 3u}) {
    GuestArg args[] = {gauge->base(), reason, 0u};
    EXPECT_EQ(gauge->machine().call(entry, args, Returns::integer, "entry").eax, 1u) << reason;
  }
  EXPECT_TRUE(gauge->log().empty());  // entry routine and module_init never call the host
}

TEST_P(Transponder, GaugeRoutinesMakeTheirHostCalls) {
  uint32_t root = gauge->root(), header = gauge->header();
  // The odd argument is a marker: it must come out unchanged as the second word of
  // install_elements.
  gauge->install(0xC0FFEE);
  ASSERT_EQ(operations(*gauge), (std::vector<std::string>{"install_elements", "install_mouse_areas", "register_mouse_areas"}));
  uint32_t areas = gauge->mouse_areas().at(0).address;
  uint32_t host_record = gauge->machine().read32(root + L::static_image::host_record);
  // The host record is zero in the image before install, so a nonzero word shows that install
  // filled it in. Four bytes past it is what the module passes on to install_mouse_areas.
  EXPECT_NE(host_record, 0u);
  EXPECT_EQ(words(gauge->log()[0]), (std::vector<uint32_t>{root, 0xC0FFEE}));
  EXPECT_EQ(words(gauge->log()[1]), (std::vector<uint32_t>{areas, header, host_record + 4}));
  EXPECT_EQ(words(gauge->log()[2]), (std::vector<uint32_t>{areas, header}));

  struct Single {
    void (Gauge::*routine)();
    const char* operation;
  };
  // Each of these routines forwards to exactly one host function with the root as its only
  // argument. The log is cleared before each call so that a stray extra host call shows up in the
  // size.
  for (Single s : {Single{&Gauge::query, "query_elements"}, Single{&Gauge::initialize, "initialize_elements"},
                   Single{&Gauge::update, "update_elements"}, Single{&Gauge::draw, "draw_elements"}}) {
    gauge->clear_log();
    (gauge.get()->*s.routine)();
    ASSERT_EQ(gauge->log().size(), 1u) << s.operation;
    EXPECT_EQ(gauge->log()[0].operation, s.operation);
    EXPECT_EQ(words(gauge->log()[0]), std::vector<uint32_t>{root});
  }
  gauge->clear_log();
  gauge->generate(0xDEADBEEF);
  ASSERT_EQ(gauge->log().size(), 1u);
  EXPECT_EQ(words(gauge->log()[0]), (std::vector<uint32_t>{root, 0xDEADBEEF}));

  gauge->clear_log();
  gauge->kill();
  // Kill undoes install in reverse: the mouse areas are unregistered before the elements are
  // killed. Afterwards a click on a knob half must not reach its handler.
  ASSERT_EQ(operations(*gauge), (std::vector<std::string>{"unregister_mouse_areas", "kill_elements"}));
  EXPECT_EQ(words(gauge->log()[0]), (std::vector<uint32_t>{areas, header}));
  EXPECT_EQ(words(gauge->log()[1]), std::vector<uint32_t>{root});
  EXPECT_FALSE(gauge->areas_registered());
  EXPECT_FALSE(click_area(*gauge, 2).handler_ran);
}

TEST_P(Transponder, RoutinesReadTheServiceTableAtEachCall) {
  // Swap in a second table whose install_elements is a different host
  // function: the module must call through the new one.
  Machine& m = gauge->machine();
  uint32_t table = copy_of_services(*gauge);
  int calls = 0;
  // Slots are four bytes wide, hence the factor. The comma expression counts the call and then
  // returns 0 to the module.
  m.write32(table + 4 * L::slot::update_elements,
            m.add_host_function("second update_elements", 1, Convention::stdcall,
                                [&](Machine&, const StackArgs&) -> uint32_t { return ++calls, 0; }));
  gauge->install(0);
  // The copy exists but the import table still points to the host's own table, so the counter
  // stays at 0. After the pointer is switched, the next update must raise it to 1; a module that
  // had kept the table's address from load or install would leave it at 0.
  gauge->update();
  EXPECT_EQ(calls, 0);
  m.write32(gauge->import_table() + 4, table);
  gauge->update();
  EXPECT_EQ(calls, 1);
}

TEST_P(Transponder, HandlersStepOneDigitWithWrapAndNoCarry) {
  gauge->install(0);
  struct Case {
    std::optional<uint32_t> shown;  // host code shown before the click; none: a fresh module
    size_t area;                    // 2: digit1_down, 3: digit1_up, ... 9: digit4_up
    uint32_t sent;
  };
  // Digits are octal here. Up turns 7 and anything above it into 0; down turns 0 into 7 and
  // otherwise subtracts one, so a host digit of 8 goes to 7 and 0xF to 0xE. No step touches a
  // neighbour: 0x1277 with digit 4 up gives 0x1270, not 0x1300.
  const Case cases[] = {
      {std::nullopt, 3, 0x1000},  // fresh module edits 0000
      {std::nullopt, 5, 0x0100},
      {0x7000, 3, 0x0000},  {0x0000, 2, 0x7000}, {0x0070, 7, 0x0000}, {0x1200, 8, 0x1207},
      {0x1277, 9, 0x1270},  // no carry
      {0x1234, 4, 0x1134}, {0x1234, 6, 0x1224},
      {0x8000, 3, 0x0000},  {0x8000, 2, 0x7000}, {0x9000, 2, 0x8000},  // host digits 8 and 9
      {0x00A0, 7, 0x0000},  {0x00F0, 6, 0x00E0}, {0x000A, 8, 0x0009},  // host digits 10 to 15
      {0x11234, 9, 0x1235},  // bit 16 set: windows show 1234, the store clears it
  };
  for (const Case& c : cases) {
    std::unique_ptr<Gauge> fresh;
    if (c.shown) {
      show(*c.shown);
    } else {
      // The module is opened at the same load configuration as the shared one and is not
      // refreshed, so its first click edits a code of 0000.
      fresh = open_module(kTransponderFile, GetParam());
      fresh->install(0);
    }
    Gauge& g = c.shown ? *gauge : *fresh;
    ClickResult result = click_area(g, c.area);
    SCOPED_TRACE("area " + std::to_string(c.area) + " on " + (c.shown ? std::to_string(*c.shown) : "fresh"));
    EXPECT_TRUE(result.handler_ran);
    EXPECT_EQ(only_event(result), std::make_pair(EVENT_TRANSPONDER_SET, c.sent));
    // The event must also take effect in the host: its code variable now holds the value that was
    // sent.
    EXPECT_EQ(g.value_of(TOKEN_TRANSPONDER_CODE).word, c.sent);
  }
}

TEST_P(Transponder, ClicksBetweenRefreshesBuildOnEachOther) {
  gauge->install(0);
  show(0x1200);
  // Without a refresh the module still holds 0x1200, so the next click sends 0x1201. Working from
  // the host's new value would give 0x7770 instead.
  gauge->set_variable(TOKEN_TRANSPONDER_CODE, Variable{true, 0x7777, 0});  // changed by the host's own controls
  EXPECT_EQ(only_event(click_area(*gauge, 9)).second, 0x1201u);
  EXPECT_EQ(only_event(click_area(*gauge, 9)).second, 0x1202u);
  EXPECT_EQ(only_event(click_area(*gauge, 3)).second, 0x2202u);
  // The refresh reads the variable back from the host. The clicks' events have replaced 0x7777
  // there, so the windows show the last code sent, 0x2202.
  gauge->refresh();
  EXPECT_EQ(gauge->texts(), (std::vector<std::string>{"2", "2", "0", "2"}));
}

TEST_P(Transponder, WindowsAndKnobsShowEachDigitValue) {
  gauge->install(0);
  for (uint32_t d = 0; d < 16; ++d) {
    // The product repeats one digit in all four places, such as 7 * 0x1111 = 0x7777, so each
    // window and knob is checked with each value from 0 to 15.
    show(d * 0x1111);
    std::string t = digit_text(d);
    EXPECT_EQ(gauge->texts(), (std::vector<std::string>{t, t, t, t})) << d;
    EXPECT_EQ(gauge->frames(), (std::vector<uint32_t>{d, d, d, d})) << d;
  }
  show(0x11234);
  EXPECT_EQ(gauge->texts(), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(gauge->frames(), (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST_P(Transponder, CallbacksCarryAllThirtyTwoBits) {
  gauge->install(0);
  show(0x80001234);
  EXPECT_EQ(gauge->texts(), (std::vector<std::string>{"1", "2", "3", "4"}));
  Machine& m = gauge->machine();
  const ElementInfo& window = gauge->elements()[1];
  // The source callback takes the address of the window's source record, which lies inside the
  // element itself. Reading the variable as signed would give -2147478988 here.
  uint32_t source = window.address + L::string_element::sources;
  GuestArg source_arg[] = {source};
  double value = m.call(window.source_callback, source_arg, Returns::floating, "variable_value").value;
  EXPECT_EQ(value, 2147488308.0);  // 0x80001234, zero-extended
  GuestArg text_arg[] = {value};
  EXPECT_EQ(m.call(window.string_callback, text_arg, Returns::floating, "digit1_text").value, value);
  // digit1_text kept all 32 bits; the next store clears everything above the code.
  EXPECT_EQ(only_event(click_area(*gauge, 9)).second, 0x1235u);
  // Text callbacks return their argument unchanged, whatever it holds.
  for (double x : {0.0, 7.9, -3.5, 65535.0, 4294967295.0, 1e12}) {
    // The values include a fraction, a negative number and one too large for 32 bits. A callback
    // that returned a number rebuilt from its stored integer would turn 7.9 into 7 and could not
    // return 1e12.
    GuestArg arg[] = {x};
    for (size_t i : {1, 3, 5, 7})
      EXPECT_EQ(m.call(gauge->elements()[i].string_callback, arg, Returns::floating, "text").value, x);
  }
}

TEST_P(Transponder, TextCallbackWithoutBufferWritesNothing) {
  gauge->install(0);
  Machine& m = gauge->machine();
  const ElementInfo& window = gauge->elements()[1];
  // A zero string pointer stands for a window with no text buffer. The callback must still store
  // the code: the click sends 0x4322, where a module that skipped the store would send 0x0001.
  m.write32(window.address + L::string_element::string, 0);
  GuestArg arg[] = {double(0x4321)};
  EXPECT_EQ(m.call(window.string_callback, arg, Returns::floating, "digit1_text").value, double(0x4321));
  // It still refreshed the module's copy of the code.
  EXPECT_EQ(only_event(click_area(*gauge, 9)).second, 0x4322u);
}

TEST_P(Transponder, KillAndInstallKeepTheCode) {
  gauge->install(0);
  show(0x4444);
  gauge->kill();
  gauge->install(0);
  // There is no refresh after the second install, so 0x5444 can only come from the code the module
  // kept. A code reset to 0 would send 0x1000.
  EXPECT_EQ(only_event(click_area(*gauge, 3)).second, 0x5444u);
}

TEST_P(Transponder, ClicksOutsideTheKnobHalvesRunNothing) {
  gauge->install(0);
  struct Point {
    int x, y;
    std::optional<size_t> area;
  };
  // Knob 1's left half covers x 131 to 171 and its right half 173 to 213, so 172 hits neither. For
  // knob 4 the halves are 390 to 430 and 430 to 470 and share x 430. The areas span y 80 to 125,
  // which puts 79 and 126 just outside.
  const Point points[] = {
      {172, 100, std::nullopt},  // the column between knob 1's halves
      {171, 100, 2}, {173, 100, 3},
      {430, 100, 8},  // both halves of knob 4: the first in the list wins
      {66, 76, std::nullopt}, {170, 50, std::nullopt}, {300, 8, std::nullopt},  // selector, window, band
      {150, 79, std::nullopt}, {150, 126, std::nullopt},
  };
  for (const Point& p : points) {
    ClickResult result = gauge->click(p.x, p.y);
    EXPECT_EQ(result.area, p.area) << p.x << "," << p.y;
    // All the areas these points can hit have handlers, so a handler runs exactly when an area is
    // found.
    EXPECT_EQ(result.handler_ran, p.area.has_value());
  }
}

}  // namespace
}  // namespace gaugehost::testing
