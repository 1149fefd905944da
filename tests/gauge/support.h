// Helpers for the behaviour tests: every test loads a real built module into
// gaugehost's emulated CPU and drives it as the panel host does.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gauge/gauge.h"
#include "gauge/layout.h"

namespace gaugehost::testing {

// The shipped modules' host variables and events by the names their
// declaration files give them (the declaration test checks the files).
constexpr uint32_t TOKEN_RADIO_FREQUENCY = 24;
constexpr uint32_t TOKEN_LAMP = 26;
constexpr uint32_t TOKEN_TRANSPONDER_CODE = 38;
constexpr uint32_t EVENT_RADIO_FREQUENCY_SET = 0x100AC;
constexpr uint32_t EVENT_TRANSPONDER_SET = 0x100B3;
constexpr uint32_t EVENT_LAMP_AREA = 0x10132;

inline std::string module_path(const std::string& file) { return std::string(ZARN_DIST_DIR) + "/" + file; }

// How a test loads the module: where, and at which stack alignment every call runs.
struct LoadConfig {
  uint32_t base;  // 0: preferred base
  unsigned alignment;
};

inline void PrintTo(const LoadConfig& config, std::ostream* out) {
  *out << (config.base ? "base 0x30000000" : "preferred base") << ", ESP = " << 4 * config.alignment << " mod 16";
}

inline std::string config_name(const ::testing::TestParamInfo<LoadConfig>& info) {
  return (info.param.base ? "moved" : "preferred") + std::string("_base_esp_mod16_") +
         std::to_string(4 * info.param.alignment);
}

// Every routine runs at each of the four 4-byte stack alignments, and the
// module also runs loaded away from its preferred base.
inline const LoadConfig kLoadConfigs[] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0x30000000, 0}};

inline std::unique_ptr<Gauge> open_module(const std::string& file, LoadConfig config) {
  Gauge::Options options;
  options.base = config.base;
  options.stack_alignment = config.alignment;
  auto gauge = Gauge::open(module_path(file), options);
  if (config.base) {
    EXPECT_EQ(gauge->base(), config.base);
  }
  return gauge;
}

// A test of one module at each load configuration: `show` has the host hold a
// value in the panel's variable and refresh, as after a change of its own.
class ModuleTest : public ::testing::TestWithParam<LoadConfig> {
 protected:
  ModuleTest(const char* file, uint32_t token) : file_(file), token_(token) {}
  void SetUp() override { gauge = open_module(file_, GetParam()); }
  uint32_t word(uint32_t address) { return gauge->machine().read32(address); }
  void show(uint32_t value) {
    gauge->set_variable(token_, Variable{true, value, 0});
    gauge->refresh();
  }
  std::unique_ptr<Gauge> gauge;

 private:
  const char* file_;
  uint32_t token_;
};

// Clicks the middle of mouse area `area` (1-based, as the module lists them).
inline ClickResult click_area(Gauge& gauge, size_t area) {
  const MouseAreaInfo& a = gauge.mouse_areas().at(area - 1);
  return gauge.click(a.x + a.width / 2, a.y + a.height / 2);
}

// The one event a click sent, as (id, value); fails the test otherwise.
inline std::pair<uint32_t, uint32_t> only_event(const ClickResult& result) {
  EXPECT_EQ(result.events.size(), 1u);
  if (result.events.empty()) return {0, 0};
  return {result.events[0].id, result.events[0].value};
}

inline std::vector<std::string> operations(const Gauge& gauge, size_t from = 0) {
  std::vector<std::string> out;
  for (size_t i = from; i < gauge.log().size(); ++i) out.emplace_back(gauge.log()[i].operation);
  return out;
}

// A host call's argument words.
inline std::vector<uint32_t> words(const HostCall& call) { return {call.args().begin(), call.args().end()}; }

// A copy of the host's service table in guest memory, for a test to replace
// one slot and hand to the module through ImportTable.
inline uint32_t copy_of_services(Gauge& gauge) {
  Machine& m = gauge.machine();
  uint32_t table = m.allocate(layout::slot::table_size * 4);
  for (uint32_t slot = 0; slot < layout::slot::table_size; ++slot)
    m.write32(table + 4 * slot, m.read32(gauge.services_table() + 4 * slot));
  return table;
}

inline std::string digit_text(uint32_t digit) { return digit < 10 ? std::string(1, char('0' + digit)) : "-"; }

}  // namespace gaugehost::testing
