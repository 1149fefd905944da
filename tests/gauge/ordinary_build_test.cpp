// The small plain-C gauge built the ordinary ways (tests/fixtures/ordinary):
// each loads with the toolchain's own startup and runtime, shows and turns
// its digit at its own base and moved; the build that needs the toolchain's
// DLLs is refused naming them, and runs with them loaded from its folder.
// The order gauges show the loader's order over three modules and the exit
// functions. Prints each build's imports and the instructions its load took.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "gauge/gauge.h"
#include "play/call_list.h"
#include "scratch.h"

namespace gaugehost {
namespace {

constexpr uint32_t TOKEN_KNOB_CODE = 38, EVENT_KNOB_SET = 0x100B3;

std::string fixture(const std::string& build) {
  return std::string(ZARN_FIXTURE_DIR) + "/ordinary/ordinary." + build + ".gau";
}

struct Build {
  const char* name;
  const char* text_of_5;  // the window's text for the digit 5
  bool needs_dlls = false;  // loaded with --dlls-beside-gauge
};

class OrdinaryBuild : public ::testing::TestWithParam<Build> {};

TEST_P(OrdinaryBuild, LoadsShowsAndTurnsItsDigit) {
  for (uint32_t base : {0u, 0x30000000u}) {
    SCOPED_TRACE(base ? "moved" : "at its own base");
    Gauge::Options options;
    options.base = base;
    options.dlls_beside_gauge = GetParam().needs_dlls;
    auto gauge = Gauge::open(fixture(GetParam().name), options);
    const uint64_t load = gauge->machine().instructions_total();
    if (base == 0) {
      std::map<std::string, int> per_dll;
      for (const ImportedFunction& import : gauge->image().imports) ++per_dll[import.dll];
      std::string imports;
      for (const auto& [dll, count] : per_dll) imports += " " + dll + " " + std::to_string(count);
      std::printf("%s: imports%s; load %llu instructions\n", GetParam().name, imports.c_str(),
                  static_cast<unsigned long long>(load));
      EXPECT_EQ(gauge->libraries().empty(), !GetParam().needs_dlls);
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
                                           Build{"printf_float", "2"},  // 5/8 printed "%.2f" is 0.62
                                           Build{"printf_msvcrt", "3"},  // and msvcrt's, half up, 0.63
                                           Build{"cpp_dlls", "5", true}, Build{"order", "5", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OrdinaryBuild, NeedingTheToolchainsDllsIsRefusedNamingThem) {
  try {
    Gauge::open(fixture("cpp_dlls"));
    ADD_FAILURE() << "loaded";
  } catch (const LoadError& error) {
    EXPECT_STREQ(error.what(),
                 "needs libgcc_s_dw2-1.dll and libstdc++-6.dll, which Windows does not have: link them statically "
                 "or ship them beside the gauge (they lie beside it: --dlls-beside-gauge loads them from there)");
  }
}

TEST(OrdinaryBuild, DllsFromTheGaugesFolderAttachBeforeItInTheOrderTheyNeedEachOther) {
  Gauge::Options options;
  options.dlls_beside_gauge = true;
  auto gauge = Gauge::open(fixture("cpp_dlls"), options);
  const auto libraries = gauge->libraries();
  ASSERT_EQ(libraries.size(), 2u);
  // libstdc++ needs libgcc_s, so libgcc_s attaches first. Each loads at its
  // own base, as under Wine, unless the gauge lies there: ld gives the gauge
  // an automatic base made from its output path, so where the build folder
  // is decides whether it does, and then the DLL moves out of its way.
  EXPECT_EQ(libraries[0].first, "libgcc_s_dw2-1.dll");
  EXPECT_EQ(libraries[1].first, "libstdc++-6.dll");
  const uint64_t gauge_end = uint64_t(gauge->base()) + gauge->image().size_of_image;
  for (const auto& [name, base] : libraries) {
    SCOPED_TRACE(name);
    const PeImage dll = parse_pe(read_file(std::string(ZARN_FIXTURE_DIR) + "/ordinary/" + name));
    const uint64_t own_end = uint64_t(dll.image_base) + dll.size_of_image;
    const bool gauge_in_the_way = dll.image_base < gauge_end && gauge->base() < own_end;
    if (gauge_in_the_way) {
      EXPECT_NE(base, dll.image_base);
      EXPECT_TRUE(base >= gauge_end || uint64_t(base) + dll.size_of_image <= gauge->base()) << std::hex << base;
    } else {
      EXPECT_EQ(base, dll.image_base);
    }
  }
}

// The Windows functions each routine called, as `gaugehost run --calls`
// lists them for the judge: the load, every call into the gauge named as
// winehost names it, module_deinit, the unload and the process's end, each
// with the calls of the gauge's own code only, not of the DLLs beside it.
TEST(OrdinaryBuild, TheCallListHasEveryRoutineAndOnlyTheGaugesOwnCalls) {
  struct Counting : CallListener {
    CallList list;
    size_t own = 0, others = 0;  // calls of Windows functions, from the gauge and from its DLLs
    void entering(std::string_view routine) override { list.entering(routine); }
    void host_function(std::string_view name, bool from_module) override {
      if (name.find('!') != std::string_view::npos) ++(from_module ? own : others);
      list.host_function(name, from_module);
    }
  } calls;
  Gauge::Options options;
  options.dlls_beside_gauge = true;
  options.calls = &calls;
  auto gauge = Gauge::open(fixture("cpp_dlls"), options);
  gauge->install();
  gauge->set_variable(TOKEN_KNOB_CODE, 5.0);
  gauge->refresh();
  gauge->click(35, 70);
  gauge->kill();
  gauge->unload();
  std::vector<std::string> routines;
  size_t listed = 0;
  std::istringstream text(calls.list.text());
  for (std::string line; std::getline(text, line);) {
    if (line.starts_with("  ")) ++listed;
    else routines.push_back(line);
  }
  EXPECT_EQ(routines, (std::vector<std::string>{"load", "module_init", "gauge_install", "gauge_update",
                                                "source callback of element 2", "string callback of element 2",
                                                "source callback of element 3", "gauge_draw", "handler of area 3",
                                                "gauge_kill", "module_deinit", "unload", "exit"}));
  EXPECT_GT(calls.others, 0u) << "the DLLs' own attach calls Windows too";
  EXPECT_GT(calls.own, 0u);
  EXPECT_EQ(listed, calls.own);
}

// The notes the order gauge's three modules made, read from order_log.dll.
std::string order_notes(Gauge& gauge) {
  const PeImage log = parse_pe(read_file(std::string(ZARN_FIXTURE_DIR) + "/ordinary/order_log.dll"));
  for (const auto& [name, base] : gauge.libraries())
    if (name == "order_log.dll") return gauge.machine().read_cstring(base + log.find_export("order_log")->rva, 512);
  return "(order_log.dll not loaded)";
}

TEST(OrdinaryBuild, TlsCallbacksThenEntryRoutinesAttachAndDetachInWindowsOrder) {
  // As the judge's machine ran a chain of three such modules under Wine: at
  // attach each DLL before the modules that need it, at FreeLibrary the
  // gauge first; TLS callbacks before the entry routine both ways; the
  // gauge's __dllonexit table run by its own entry routine, last first.
  Gauge::Options options;
  options.dlls_beside_gauge = true;
  auto gauge = Gauge::open(fixture("order"), options);
  EXPECT_EQ(order_notes(*gauge),
            "log tls 1, log entry 1, middle tls 1, middle entry 1, gauge tls 1, gauge entry 1, middle step 0, ");
  gauge->unload();
  EXPECT_EQ(order_notes(*gauge),
            "log tls 1, log entry 1, middle tls 1, middle entry 1, gauge tls 1, gauge entry 1, middle step 0, "
            "gauge tls 0, gauge entry 0, gauge dllonexit 2, gauge dllonexit 1, middle tls 0, middle entry 0, "
            "log tls 0, log entry 0, ");
}

TEST(OrdinaryBuild, AnAtexitFunctionFaultsAtTheProcessEndAfterItsModuleIsUnloaded) {
  // msvcrt runs the functions atexit registered when the process ends:
  // after FreeLibrary the gauge's code is gone, and Windows faults there.
  Gauge::Options options;
  options.dlls_beside_gauge = true;
  auto gauge = Gauge::open(fixture("order_atexit"), options);
  try {
    gauge->unload();
    ADD_FAILURE() << "unloaded";
  } catch (const GuestFault& fault) {
    EXPECT_EQ(fault.routine, "exit function 1 (process exit)");
    EXPECT_NE(fault.problem.find("lies in ordinary.order_atexit.gau, which was unloaded before the process ended"),
              std::string::npos)
        << fault.problem;
  }
  EXPECT_NE(order_notes(*gauge).find("gauge entry 0, gauge dllonexit 2, gauge dllonexit 1, middle tls 0"),
            std::string::npos);
}

// The test's own scratch folder, holding copies of fixture files.
class GaugeFolder {
 public:
  void copy(const std::string& file, const std::string& as = "") {
    std::filesystem::copy_file(std::string(ZARN_FIXTURE_DIR) + "/ordinary/" + file, scratch_.file(as.empty() ? file : as));
  }
  void write(const std::string& file, const std::string& bytes) {
    std::ofstream(scratch_.file(file), std::ios::binary) << bytes;
  }
  std::string path(const std::string& file) const { return scratch_.file(file); }

 private:
  gaugehost::testing::Scratch scratch_;
};

TEST(OrdinaryBuild, DllsBesideTheGaugeThatWindowsWouldRefuseAreRefusedAsWindowsRefusesThem) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // fixture file, name in the folder
    const char* garbage;  // written as order_middle.dll, when not null
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a DLL not there (error 126)", {{"ordinary.order.gau", ""}, {"order_log.dll", ""}}, nullptr,
       "ordinary.order.gau needs order_middle.dll, which Windows does not have and which is not beside the gauge in "},
      {"an export the DLL lacks (error 127)",
       {{"ordinary.order.gau", ""}, {"order_log.dll", ""}, {"order_log.dll", "order_middle.dll"}}, nullptr,
       "ordinary.order.gau imports order_middle_step from order_middle.dll, which does not export it (Windows refuses "
       "the load: error 127)"},
      {"a file that is no DLL", {{"ordinary.order.gau", ""}, {"order_log.dll", ""}}, "MZ, and then nothing",
       "order_middle.dll beside the gauge: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GaugeFolder folder;
    for (const auto& [file, as] : c.files) folder.copy(file, as);
    if (c.garbage) folder.write("order_middle.dll", c.garbage);
    Gauge::Options options;
    options.dlls_beside_gauge = true;
    try {
      Gauge::open(folder.path("ordinary.order.gau"), options);
      ADD_FAILURE() << "loaded";
    } catch (const LoadError& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
    }
  }
}

TEST(OrdinaryBuild, AnImportedDllNameThatIsAPathIsRefused) {
  // The module names the file; it may name one in its folder, nowhere else.
  GaugeFolder folder;
  std::ifstream in(std::string(ZARN_FIXTURE_DIR) + "/ordinary/ordinary.order.gau", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = bytes.rfind("order_middle.dll");  // the import directory's, after the code's strings
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 16, "../der_middl.dll");
  folder.write("ordinary.order.gau", bytes);
  folder.copy("ordinary.order.gau.json");
  folder.copy("order_log.dll");
  Gauge::Options options;
  options.dlls_beside_gauge = true;
  try {
    Gauge::open(folder.path("ordinary.order.gau"), options);
    ADD_FAILURE() << "loaded";
  } catch (const LoadError& error) {
    EXPECT_STREQ(error.what(), "ordinary.order.gau imports from \"../der_middl.dll\", which is not a plain file name");
  }
}

}  // namespace
}  // namespace gaugehost
