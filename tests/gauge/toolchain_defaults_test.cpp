// The guide's example gauge built the kit's way and as zarn_gauge(...
// TOOLCHAIN_DEFAULTS) builds it, with the toolchain's C runtime and startup:
// both show and send the same; the second imports from KERNEL32 and msvcrt
// besides wsprintfA. Prints what each costs: file size, imports by DLL, the
// x86 instructions of its load.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "gauge/gauge.h"

namespace gaugehost {
namespace {

constexpr uint32_t TOKEN_EXAMPLE_VALUE = 77;

struct Shown {
  std::vector<std::string> texts;
  std::vector<uint32_t> frames;
  std::vector<std::pair<uint32_t, uint32_t>> events;
  bool operator==(const Shown&) const = default;
};

// Every digit value, and a click at the centre of every child area after each.
Shown play(Gauge& gauge) {
  Shown shown;
  gauge.install();
  gauge.initialize();
  for (uint32_t value : {0x000u, 0x234u, 0x999u, 0x5A5u}) {
    gauge.set_variable(TOKEN_EXAMPLE_VALUE, double(value));
    gauge.refresh();
    for (const std::string& text : gauge.texts()) shown.texts.push_back(text);
    for (uint32_t frame : gauge.frames()) shown.frames.push_back(frame);
    for (const MouseAreaInfo& area : gauge.mouse_areas()) {
      if (area.kind != 2 || area.width <= 0 || area.height <= 0) continue;  // child areas only
      const ClickResult click = gauge.click(area.x + area.width / 2, area.y + area.height / 2);
      for (const SentEvent& event : click.events) shown.events.emplace_back(event.id, event.value);
    }
  }
  gauge.kill();
  gauge.unload();
  return shown;
}

std::string imports_of(const PeImage& image) {
  std::map<std::string, int> per_dll;
  for (const ImportedFunction& import : image.imports) ++per_dll[import.dll];
  std::string text;
  for (const auto& [dll, count] : per_dll) text += " " + dll + " " + std::to_string(count);
  return text;
}

TEST(ToolchainDefaults, TheExampleBuiltWithTheToolchainsRuntimeShowsAndSendsWhatTheKitsBuildDoes) {
  const std::string kit = std::string(ZARN_DIST_DIR) + "/Zarn.decimal.gau";
  const std::string defaults = std::string(ZARN_FIXTURE_DIR) + "/toolchain_defaults/Zarn.decimal.gau";
  std::unique_ptr<Gauge> gauges[] = {Gauge::open(kit), Gauge::open(defaults)};
  const PeImage& runtime = gauges[1]->image();
  std::map<std::string, int> dlls;
  for (const ImportedFunction& import : runtime.imports) ++dlls[import.dll];
  EXPECT_GT(dlls["KERNEL32.dll"], 0);
  EXPECT_GT(dlls["msvcrt.dll"], 0);
  EXPECT_EQ(dlls.size(), 3u) << "KERNEL32, msvcrt and USER32: Windows' own DLLs only" << imports_of(runtime);
  for (const auto& [path, gauge] : {std::pair{kit, gauges[0].get()}, std::pair{defaults, gauges[1].get()}})
    std::printf("%s: %llu bytes, imports%s; load %llu instructions\n", path.c_str(),
                static_cast<unsigned long long>(std::filesystem::file_size(path)), imports_of(gauge->image()).c_str(),
                static_cast<unsigned long long>(gauge->machine().instructions_total()));
  const Shown by_kit = play(*gauges[0]);
  EXPECT_FALSE(by_kit.events.empty());
  EXPECT_EQ(play(*gauges[1]), by_kit);
}

}  // namespace
}  // namespace gaugehost
