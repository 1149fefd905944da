// Each fault fixture (tests/fixtures) breaks one rule in one routine or
// record. The host must take every step up to the first one that runs the
// broken part, stop there, name the routine by its record and say what went
// wrong, in one line; the gaugehost command must print that same line. The
// sound fixture and the real transponder pass the same steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "gauge/gauge.h"
#include "gauge/layout.h"
#include "gauge/symbol_map.h"
#include "image/pe_image.h"
#include "fixtures.h"
#include "run_command.h"
#include "scratch.h"

namespace gaugehost::testing {
namespace {

namespace L = layout;

// The host's steps, in the order the tests take them.
enum class Step { open, install, refresh, click_area_2, none };
const Step kSteps[] = {Step::open, Step::install, Step::refresh, Step::click_area_2};

constexpr uint32_t kToken = 38;     // the fixtures' code variable, TOKEN_FIXTURE_CODE
constexpr uint32_t kCode = 0x1235;  // the host's code while the steps run

// The same steps as a scenario, one line each from line 2 on.
const char* const kScenario =
    "set TOKEN_FIXTURE_CODE 0x1235\n"
    "install\n"
    "refresh\n"
    "click 20 70\n";  // the middle of the fixture panel's area 2
int scenario_line(Step step) { return int(step) + 1; }

std::string step_name(Step step) {
  switch (step) {
    case Step::open: return "open";
    case Step::install: return "install";
    case Step::refresh: return "refresh";
    case Step::click_area_2: return "click on area 2";
    case Step::none: break;
  }
  return "none (every step passed)";
}

// Where a gauge stopped, and how the host put it.
struct Stop {
  Step step = Step::none;
  bool load_error = false;
  std::string routine, problem, message;
  uint32_t address = 0;
};

Stop take_steps(const std::string& path, std::unique_ptr<Gauge>& gauge) {
  Stop stop;
  for (Step step : kSteps) {
    stop.step = step;
    try {
      switch (step) {
        case Step::open:
          gauge = Gauge::open(path);
          gauge->set_variable(kToken, Variable{true, kCode, 0});
          break;
        case Step::install: gauge->install(0); break;
        case Step::refresh: gauge->refresh(); break;
        case Step::click_area_2: {
          const MouseAreaInfo& area = gauge->mouse_areas().at(1);
          ClickResult result = gauge->click(area.x + area.width / 2, area.y + area.height / 2);
          EXPECT_EQ(result.area, 2u);
          break;
        }
        case Step::none: break;
      }
    } catch (const GuestFault& fault) {
      stop.routine = fault.routine;
      stop.problem = fault.problem;
      stop.message = fault.what();
      stop.address = fault.address;
      return stop;
    } catch (const LoadError& error) {
      stop.load_error = true;
      stop.problem = stop.message = error.what();
      return stop;
    }
  }
  stop.step = Step::none;
  return stop;
}

std::string host_hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// The address at which a module that the host refuses would have had an
// exported record: its preferred base, where it was being loaded.
uint32_t exported_at(const std::string& path, const char* name) {
  const PeImage image = parse_pe(read_file(path));
  const ExportedSymbol* symbol = image.find_export(name);
  return symbol ? image.image_base + symbol->rva : 0;
}

// Fills in the addresses the host chose: "{window buffer + 2}", "{host_record}"
// and "{host_record + 4}"; and where records lie: "{ImportTable}" (of the
// module at `path`), "{element N}", "{source of element 3}" (the knob's) and
// "{bound source}" (the SourceVariable the module bound).
std::string expand(std::string text, Gauge* gauge, const std::string& path = "") {
  auto replace = [&](const std::string& name, auto value) {
    size_t at = text.find(name);
    if (at != std::string::npos && gauge) text.replace(at, name.size(), host_hex(value()));
  };
  Machine* m = gauge ? &gauge->machine() : nullptr;
  replace("{window buffer + 2}", [&] { return m->read32(gauge->elements().at(1).address + L::string_element::string) + 2; });
  replace("{host_record + 4}", [&] { return m->read32(gauge->root() + L::static_image::host_record) + 4; });
  replace("{host_record}", [&] { return m->read32(gauge->root() + L::static_image::host_record); });
  replace("{element 1}", [&] { return gauge->elements().at(0).address; });
  replace("{element 2}", [&] { return gauge->elements().at(1).address; });
  replace("{source of element 3}", [&] { return gauge->elements().at(2).address + L::icon::source; });
  replace("{bound source}", [&] {
    for (const HostCall& call : gauge->log())
      if (call.operation == "bind_variable") return call.words[0];
    return 0u;
  });
  if (size_t at = text.find("{ImportTable}"); at != std::string::npos)
    text.replace(at, 13, host_hex(exported_at(path, "ImportTable")));
  return text;
}

struct Fault {
  const char* fixture;
  Step step;            // the first step that runs the broken part
  const char* routine;  // as the host names it; empty for a file the host refuses to load
  const char* problem;  // as the host says it; {...} stands for an address the host chose
};

const Fault kFaults[] = {
    {"wrong_argument_pop", Step::click_area_2, "handler of area 2",
     "ESP off by -8 after return (8 bytes of arguments left on the stack)"},
    {"clobbered_ebx", Step::click_area_2, "handler of area 2", "EBX not preserved (0xbeef0b0b became 0x12345678)"},
    {"text_overflow", Step::refresh, "string callback of element 2 (StringElement at 20,10)",
     "wrote past its two-byte text buffer (byte at {window buffer + 2})"},
    {"x87_leftover", Step::refresh, "source callback of element 3 (IconElement at 15,60)",
     "x87 stack left with 2 values (one expected)"},
    {"x87_full_stack", Step::refresh, "source callback of element 3 (IconElement at 15,60)",
     "x87 stack left with 8 values (one expected)"},
    {"unknown_import", Step::click_area_2, "handler of area 2",
     "call to unimplemented import KERNEL32.dll!GetTickCount"},
    {"endless_loop", Step::click_area_2, "handler of area 2",
     "no return after 2000000 instructions (the instruction budget, --instruction-budget; endless loop?)"},
    {"child_list_outside_image", Step::open, "",
     "the element list of element 1 (StaticImageElement at 0,0) at 0x7FFF0000 lies outside the module image"},
    {"handler_returns_zero", Step::click_area_2, "handler of area 2", "returned 0, not 1"},
    {"areas_replaced_in_handler", Step::click_area_2, "handler of area 2",
     "invalid instruction (code bytes 0f 0b 90 90)"},
    {"mouse_areas_third_argument", Step::install, "gauge_install",
     "install_mouse_areas: third argument {host_record} is not the root's host_record + 4 ({host_record + 4})"},
    // Mistakes in the records, named by their cause rather than by what they lead to.
    {"list_without_end", Step::open, "",
     "the element list of element 1 (StaticImageElement at 0,0) has no closing null pointer: it runs on into the "
     "element list of element 2 (StringElement at 20,10)"},
    {"list_runs_into_data", Step::open, "",
     "the element list of element 1 (StaticImageElement at 0,0) has no closing null pointer: after 1 entry it "
     "holds 0x2, which points to no element"},
    {"areas_without_end", Step::install, "gauge_install",
     "install_mouse_areas: mouse-area list has no end record (kind 3) after its 3 areas: area 4 is of kind 0 "
     "(trailing)"},
    // Records the host writes kept in read-only memory: stopped at the host's
    // first write there, which under the panel host would fault.
    {"readonly_import_table", Step::open, "",
     "ImportTable at {ImportTable} lies in read-only memory (.rdata): the host cannot write its service table there"},
    {"readonly_root", Step::install, "gauge_install",
     "install_elements: StaticImageElement at {element 1} (element 1, the root) lies in read-only memory (.rdata): "
     "the host cannot write its host_record there"},
    {"readonly_window", Step::install, "gauge_install",
     "install_elements: StringElement at {element 2} (element 2) lies in read-only memory (.rdata): the host cannot "
     "write the address of its text buffer there"},
    {"readonly_source_variable", Step::install, "gauge_install",
     "read_variable: SourceVariable at {bound source} (bound with bind_variable) lies in read-only memory (.rdata): "
     "the host cannot write its value there"},
    {"readonly_knob", Step::refresh, "host",
     "SourceVariable at {source of element 3} (the source of element 3) lies in read-only memory (.rdata): the host "
     "cannot write its value there"},
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.fixture; }

class FixtureFault : public ::testing::TestWithParam<Fault> {};

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.fixture); });

// The faults in a module the host loads: they stop at an address of the
// module's, where a symbol map can name a function.
std::vector<Fault> faults_in_loaded_modules() {
  std::vector<Fault> loaded;
  std::copy_if(std::begin(kFaults), std::end(kFaults), std::back_inserter(loaded),
               [](const Fault& fault) { return *fault.routine != '\0'; });
  return loaded;
}

class LoadedFixtureFault : public ::testing::TestWithParam<Fault> {};

INSTANTIATE_TEST_SUITE_P(Fixtures, LoadedFixtureFault, ::testing::ValuesIn(faults_in_loaded_modules()),
                         [](const auto& info) { return std::string(info.param.fixture); });

TEST_P(FixtureFault, HostStopsAtTheBrokenPartAndNamesIt) {
  const Fault& fault = GetParam();
  std::unique_ptr<Gauge> gauge;
  Stop stop = take_steps(fixture_path(fault.fixture), gauge);
  ASSERT_EQ(step_name(stop.step), step_name(fault.step)) << stop.message;
  EXPECT_EQ(stop.load_error, fault.step == Step::open);
  EXPECT_EQ(stop.routine, fault.routine);
  EXPECT_EQ(stop.problem, expand(fault.problem, gauge.get(), fixture_path(fault.fixture)));
  // A fault in module code is placed at an instruction of the module.
  if (!stop.load_error) {
    EXPECT_TRUE(gauge->machine().in_image(stop.address, 1)) << stop.message;
  }
}

CommandOutcome run_scenario_command(const std::string& module, const Scratch& scratch, std::string& script) {
  script = scratch.file("steps.scenario");
  std::ofstream(script) << kScenario;
  return run_command(GAUGEHOST, {"run", module, script}, scratch.folder(), kTimeLimit);
}

TEST_P(FixtureFault, GaugehostRunPrintsTheSameFaultAsItsOneLine) {
  const Fault& fault = GetParam();
  std::unique_ptr<Gauge> gauge;
  Stop stop = take_steps(fixture_path(fault.fixture), gauge);
  ASSERT_EQ(step_name(stop.step), step_name(fault.step)) << stop.message;

  Scratch scratch;
  std::string script;
  CommandOutcome run = run_scenario_command(fixture_path(fault.fixture), scratch, script);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  // A file the host refuses is reported against the file, a fault while the
  // scenario runs against its line.
  std::string where = stop.load_error ? "gaugehost: " + fixture_path(fault.fixture)
                                      : script + ":" + std::to_string(scenario_line(fault.step)) + ": module fault";
  EXPECT_EQ(run.err, where + ": " + stop.message + "\n");
}

// With a symbol map beside the module, the same fault names the function it
// happened in as well: the map here says a function starts 0x12 bytes before
// the fault's address.
TEST_P(LoadedFixtureFault, NamesTheFunctionFromTheSymbolMapBesideTheModule) {
  const Fault& fault = GetParam();
  std::unique_ptr<Gauge> gauge;
  const Stop plain = take_steps(fixture_path(fault.fixture), gauge);
  ASSERT_FALSE(plain.load_error) << plain.message;
  ASSERT_TRUE(gauge->machine().in_image(plain.address, 1)) << "not at a module address: " << plain.message;
  const uint32_t preferred = plain.address - gauge->base() + 0x10000000;

  Scratch scratch;
  const std::string copy = scratch.file("fixture.gau");
  std::filesystem::copy_file(fixture_path(fault.fixture), copy);
  std::ofstream(copy + ".symbols") << "# a hand-made map\nbase 0x10000000\ncode-end " << host_hex(preferred + 1)
                                   << "\n" << host_hex(preferred - 0x12)
                                   << " faulty_function\n";
  const Stop named = take_steps(copy, gauge);
  // A host write refused outside any call ("host") stops at the record, not
  // in the module's code: there is no function to name.
  const std::string routine = fault.routine;
  EXPECT_EQ(named.routine, routine == "host" ? routine : routine + " (faulty_function+0x12)");
  EXPECT_EQ(named.problem, plain.problem);
}

TEST(SymbolMap, NamesAddressesInsideFunctionsOnly) {
  Scratch scratch;
  const std::string module = scratch.file("x.gau");
  std::ofstream(module + ".symbols") << "base 0x10000000\ncode-end 0x10001100\n"
                                        "0x10001000 first\n0x10001040 ControlRoutines<ADF, records>::turn<2u, Step::UP>\n";
  const std::optional<SymbolMap> map = read_symbol_map_beside(module);
  ASSERT_TRUE(map);
  const std::pair<uint32_t, std::string> cases[] = {
      {0x10000fff, ""},      {0x10001000, "first"},
      {0x1000103f, "first+0x3f"}, {0x10001052, "ControlRoutines<ADF, records>::turn<2u, Step::UP>+0x12"},
      {0x10001100, ""},      {0x20000000, ""},
  };
  for (const auto& [address, name] : cases) EXPECT_EQ(map->name_of(address), name) << host_hex(address);
  EXPECT_FALSE(read_symbol_map_beside(scratch.file("none.gau")));
}

TEST(SymbolMap, ABrokenMapIsRefusedWithItsLine) {
  Scratch scratch;
  const std::string module = scratch.file("x.gau");
  const std::pair<const char*, const char*> cases[] = {
      {"base 0x10000000\ncode-end 0x10001100\n0x1000100 \n", "x.gau.symbols:3: want \"ADDRESS NAME\""},
      {"base 0x10000000\nbase\n", "x.gau.symbols:2: want \"ADDRESS NAME\", \"base ADDRESS\" or \"code-end ADDRESS\""},
      {"0x10001000 f\n", "x.gau.symbols:1: no \"base\" and \"code-end\" lines"},
      {"base 12\n", "x.gau.symbols:1: \"base\" wants a 0x... address"},
  };
  for (const auto& [text, why] : cases) {
    std::ofstream(module + ".symbols") << text;
    try {
      read_symbol_map_beside(module);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const LoadError& e) {
      EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
    }
  }
}

// The sound fixture and the real transponder take every step, and the sound
// fixture's routines do their work: the checks above fire on the faults alone.
class SoundModule : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Modules, SoundModule,
                         ::testing::Values(fixture_path("sound"),
                                           std::string(ZARN_DIST_DIR) + "/Zarn.transponder.gau"),
                         [](const auto& info) { return info.index == 0 ? "fixture_sound" : "transponder"; });

TEST_P(SoundModule, TakesEveryStep) {
  std::unique_ptr<Gauge> gauge;
  Stop stop = take_steps(GetParam(), gauge);
  ASSERT_EQ(step_name(stop.step), step_name(Step::none)) << stop.message;
  gauge->refresh();
  gauge->initialize();
  gauge->generate(7);
  gauge->query();
  gauge->draw();
  gauge->kill();
  EXPECT_FALSE(gauge->areas_registered());
}

TEST(SoundFixture, ShowsAndTurnsItsDigit) {
  auto gauge = Gauge::open(fixture_path("sound"));
  gauge->set_variable(kToken, Variable{true, kCode, 0});
  gauge->install(0);
  gauge->refresh();
  EXPECT_EQ(gauge->texts(), std::vector<std::string>{"5"});
  EXPECT_EQ(gauge->frames(), std::vector<uint32_t>{5});

  ClickResult left = gauge->click(20, 70), right = gauge->click(40, 70);
  EXPECT_EQ(left.area, 2u);
  EXPECT_EQ(right.area, 3u);
  ASSERT_EQ(left.events.size(), 1u);
  ASSERT_EQ(right.events.size(), 1u);
  EXPECT_EQ(left.events[0].value, 0x1234u);
  EXPECT_EQ(right.events[0].value, 0x1235u);
  gauge->click(20, 70);
  gauge->refresh();
  EXPECT_EQ(gauge->texts(), std::vector<std::string>{"4"});
}

TEST(MisnamedFixture, LoadsWithAWarningThatItsNameIsNotItsFileName) {
  const std::string warning =
      "the GaugeHeader names the gauge \"fixture.renamed\", but its file name says \"fixture.misnamed\"";
  std::unique_ptr<Gauge> gauge;
  Stop stop = take_steps(fixture_path("misnamed"), gauge);
  ASSERT_EQ(step_name(stop.step), step_name(Step::none)) << stop.message;
  EXPECT_EQ(gauge->warnings(), std::vector<std::string>{warning});

  Scratch scratch;
  CommandOutcome info = run_command(GAUGEHOST, {"info", fixture_path("misnamed")}, scratch.folder(), kTimeLimit);
  ASSERT_TRUE(info.finished);
  EXPECT_EQ(info.exit_status, 0);
  EXPECT_EQ(info.err, "gaugehost: " + fixture_path("misnamed") + ": warning: " + warning + "\n");
}

// What reaches past the panel's edge is told at once by every command; a
// scenario's click there is refused.
TEST(PastTheEdgeFixture, InfoWarnsAndRunRefusesAClickOutsideThePanel) {
  const std::string module = fixture_path("past_the_edge");
  const std::string prefix = "gaugehost: " + module + ": warning: ";
  Scratch scratch;
  CommandOutcome info = run_command(GAUGEHOST, {"info", module}, scratch.folder(), kTimeLimit);
  ASSERT_TRUE(info.finished);
  EXPECT_EQ(info.exit_status, 0);
  EXPECT_EQ(info.err, prefix +
                          "element 2 (StringElement at 480,10) reaches outside the panel (490 x 130): its 25 x 35 "
                          "box lies partly or wholly past the edge, and what lies outside is not drawn\n" +
                          prefix +
                          "mouse area 3 (box 480,55 20x30) reaches outside the panel (490 x 130): a click there "
                          "lies outside the panel\n");

  const std::string script = scratch.file("past.scenario");
  std::ofstream(script) << "install\nclick 485 70\nexpect area 3\nclick 495 70\n";
  CommandOutcome run = run_command(GAUGEHOST, {"run", module, script}, scratch.folder(), kTimeLimit);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(run.err.ends_with(script + ":4: click at 495,70 is outside the panel (490 x 130)\n")) << run.err;
}

TEST(SoundFixture, GaugehostRunsTheStepsWithoutAWord) {
  Scratch scratch;
  std::string script;
  CommandOutcome run = run_scenario_command(fixture_path("sound"), scratch, script);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace gaugehost::testing
