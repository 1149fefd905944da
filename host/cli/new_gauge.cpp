#include "cli/new_gauge.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

namespace gaugehost {

namespace fs = std::filesystem;

namespace {

// The files of a new gauge folder. FOLDER stands for the folder's name; the
// gauge's own name comes from the build (GAUGE_MODULE_NAME), never from here.
constexpr const char* kLayout = R"(// The gauge's panel, stated once: its host variable and event, declared with
// their numbers and meanings, and its controls. The module (gauge.cpp) and
// the art (art.cpp) both follow from it, and so does the host declaration
// the build writes beside the module. Boxes are x, y, width, height in
// background pixels.
#pragma once

#include "panel_controls.h"

// Example ids: declare the ids of the variable and event the gauge means.
DECLARE_VARIABLE(TOKEN_FOLDER_VALUE, 0x7F01, PACKED, "the gauge's value, 0 to 999");
DECLARE_EVENT(EVENT_FOLDER_SET, 0x1FF01, TOKEN_FOLDER_VALUE, "sets the gauge's value; sent at each knob click");

// Named after the folder: every gauge's art links into one program, so each
// layout needs a name of its own.
inline constexpr kit::ControlLayout<1> FOLDER = {
    .name = GAUGE_MODULE_NAME,  // the build's: the zarn_gauge line names the gauge
    .background = {.width = 180, .height = 90},
    .controls = {
        kit::digits({
            .variable = TOKEN_FOLDER_VALUE,
            .event = EVENT_FOLDER_SET,
            .windows = {.first = {30, 14, 20, 24}, .count = 3, .pitch = 50},
            .value = {.lowest = 0, .highest = 999, .ends = kit::Ends::STOP},
            .knobs = {
                {.window = 0, .box = {25, 50, 30, 30}},
                {.window = 1, .box = {75, 50, 30, 30}},
                {.window = 2, .box = {125, 50, 30, 30}},
            },
        }),
    },
};
)";

constexpr const char* kModule = R"(// The gauge's module: its records and routines, made by the framework from
// the layout in layout.h.
#include "control_gauge.h"
#include "layout.h"

GAUGE_DATA kit::ControlRecords<FOLDER> records = kit::control_records<FOLDER, records>();
GAUGE_DATA struct Linkage Linkage = linkage_to(&records.header);
GAUGE_DATA const Panel panel = kit::control_panel<FOLDER, records>();
)";

constexpr const char* kArt = R"(// The gauge's bitmaps: the background, with a painted window under each text
// box, and ten knob frames, frame k with its slot turned k * 36 degrees from
// upright. Sizes and places come from the layout (layout.h).
#include "control_art.h"
#include "layout.h"

namespace art {

static IndexedImage background() {
  Canvas canvas(FOLDER.background.width, FOLDER.background.height, colour::kBody);
  for (const ::Box& window : window_boxes(FOLDER)) lit_window(canvas.cr(), corners(window));
  return canvas.quantize(PaletteChoice{.darkest_grey = colour::kRecess.r});
}

static IndexedImage knob(int frame) {
  const SlottedKnob face{.cx = 15, .cy = 15, .radius = 15.5, .face_radius = 11.5, .slot_width = 3.0};
  return slotted_knob_frame(kit::knob_size(FOLDER), grey(0x34), face, frame * 36.0);
}

// GAUGE_ART is the build's name for this gauge's art (its folder's name and _art).
GaugeArt GAUGE_ART() { return control_panel_art(FOLDER, {.background = background, .knob = knob}); }

}  // namespace art
)";

constexpr const char* kResources = R"(// The version record, then the bitmaps zarn-art drew from art.cpp.
#define GAUGE_PRODUCT_NAME "FOLDER gauge"
#include "gauge_version.rc"
#include "bitmaps.rc"
)";

constexpr const char* kScenario = R"(# The new gauge: the host holds 234; the knobs step the whole value by 100,
# 10 and 1 and stop at 0 and 999. `ctest` runs this on the built module.
install
initialize
set TOKEN_FOLDER_VALUE 234
refresh
expect texts "234"
expect frames 2 3 4

# Right half of the units knob: 235, the whole value sent.
click 145 65
expect area 7
expect event EVENT_FOLDER_SET 235
# Left half of the hundreds knob, three times: 135, 35, then it stops at 0.
click 30 65
click 30 65
expect event EVENT_FOLDER_SET 35
click 30 65
expect event EVENT_FOLDER_SET 0
refresh
expect texts "000"
expect variable TOKEN_FOLDER_VALUE 0
)";

constexpr const char* kProject = R"(# A gauge project against the installed kit: one zarn_gauge(FOLDER NAME)
# line per gauge. NAME is the module's file name less ".gau", written here
# only; rename a gauge by changing it here (and its folder).
cmake_minimum_required(VERSION 3.25)
project(PROJECT VERSION 1.0.0 LANGUAGES CXX)

find_package(ZarnGaugeKit 1.0 REQUIRED)

)";

std::string replaced(std::string text, const std::string& word, const std::string& by) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + by.size()))
    text.replace(at, word.size(), by);
  return text;
}

// The folder a gauge name gets: the part after its last dot, in lower case
// ("Acme.fuel_pump" gets fuel_pump).
std::string folder_of(const std::string& name) {
  std::string folder = name.substr(name.rfind('.') == std::string::npos ? 0 : name.rfind('.') + 1);
  for (char& c : folder) c = char(std::tolower(static_cast<unsigned char>(c)));
  return folder;
}

bool valid_name(const std::string& name) {
  if (name.empty() || name.size() > 63 || name.front() == '.' || name.back() == '.') return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

bool valid_folder(const std::string& folder) {
  if (folder.empty() || std::isdigit(static_cast<unsigned char>(folder.front()))) return false;
  for (char c : folder)
    if (!std::islower(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) && c != '_')
      return false;
  return true;
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int command_new(const std::string& project_dir, const std::string& name, std::ostream& out, std::ostream& err) {
  if (!valid_name(name)) {
    err << "gaugehost: new: \"" << name.substr(0, 64)
        << "\" is not a gauge name: letters, digits, '.', '_' and '-', at most 63 (e.g. Acme.fuel_pump)\n";
    return 2;
  }
  const std::string folder = folder_of(name);
  if (!valid_folder(folder)) {
    err << "gaugehost: new: the part of \"" << name << "\" after its last dot names the gauge's folder and its "
        << "targets, so it must be a name of letters, digits and '_' not starting with a digit\n";
    return 2;
  }
  try {
    const fs::path project(project_dir);
    const fs::path top = project / "CMakeLists.txt";
    const fs::path gauge = project / folder;
    if (fs::exists(gauge)) {
      err << "gaugehost: new: " << gauge.string() << " already exists\n";
      return 1;
    }
    std::string registry;
    if (fs::exists(top)) {
      std::ifstream in(top);
      std::stringstream text;
      text << in.rdbuf();
      registry = text.str();
      if (registry.find("find_package(ZarnGaugeKit") == std::string::npos) {
        err << "gaugehost: new: " << top.string() << " is not a gauge project (no find_package(ZarnGaugeKit ...))\n";
        return 1;
      }
      if (!registry.empty() && registry.back() != '\n') registry += '\n';
    } else {
      std::string project_name = project.filename().empty() ? project.parent_path().filename().string()
                                                             : project.filename().string();
      for (char& c : project_name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      registry = replaced(kProject, "PROJECT", project_name.empty() ? "gauges" : project_name);
    }
    fs::create_directories(gauge);
    // Upper case in the ids' names, lower case elsewhere.
    std::string upper = folder;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    write_text(gauge / "layout.h", replaced(kLayout, "FOLDER", upper));
    write_text(gauge / "gauge.cpp", replaced(kModule, "FOLDER", upper));
    write_text(gauge / "art.cpp", replaced(kArt, "FOLDER", upper));
    write_text(gauge / "gauge.rc", replaced(kResources, "FOLDER", folder));
    write_text(gauge / "session.scenario", replaced(kScenario, "FOLDER", upper));
    registry += "zarn_gauge(" + folder + " " + name + ")\n";
    write_text(top, registry);
    // The commands to paste, a path with a space quoted.
    auto shell = [](const fs::path& path) {
      const std::string text = path.string();
      return text.find_first_of(" '\"$\\") == std::string::npos ? text : "'" + replaced(text, "'", "'\\''") + "'";
    };
    const fs::path build = project / "build";
    out << "gaugehost: new gauge " << name << " in " << gauge.string() << " (layout.h, gauge.cpp, art.cpp, gauge.rc, "
        << "session.scenario), registered in " << top.string() << "\n"
        << "  build and test: cmake -S " << shell(project) << " -B " << shell(build) << " && cmake --build "
        << shell(build) << " -j2 && ctest --test-dir " << shell(build) << "\n";
    return 0;
  } catch (const std::exception& e) {
    err << "gaugehost: new: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace gaugehost
