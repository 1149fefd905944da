/*
 * Starts a gauge by filling text templates and registering the result in the project's
 * CMakeLists.txt. command_new first checks the name and the project, then takes ids from a hash of
 * the name, writes the five files of the gauge folder, and writes the registry last. If the
 * project already has a configured build folder, it runs cmake there again in a child process.
 * Helpers report trouble by throwing, which command_new turns into one line and status 1;
 * configure_again instead returns false with a reason.
 */
#include "cli/new_gauge.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace gaugehost {

namespace fs = std::filesystem;

namespace {

// The files of a new gauge folder. @FOLDER@ stands for the folder's name,
// @UPPER@ for it in capitals (the layout's and the ids' names), @VARIABLE_ID@
// and @EVENT_ID@ for the ids made from the gauge's name; the gauge's own name
// comes from the build (GAUGE_MODULE_NAME), never from here.
constexpr const char* kLayout = R"(// The gauge's panel, stated once: its host variable and event, declared with
// their numbers and meanings, and its controls. The module (@FOLDER@.cpp) and
// the art (art.cpp) both follow from it, and so does the host declaration
// the build writes beside the module. Boxes are x, y, width, height in
// background pixels.
#pragma once

#include "panel_controls.h"

// These ids were made from the gauge's name by `gaugehost new`, so that each
// new gauge has ids of its own: replace them with the ids the host gives the
// variable and the event the gauge means.
DECLARE_VARIABLE(TOKEN_@UPPER@_VALUE, @VARIABLE_ID@, PACKED, "the gauge's value, 0 to 999");
DECLARE_EVENT(EVENT_@UPPER@_SET, @EVENT_ID@, TOKEN_@UPPER@_VALUE, "sets the gauge's value; sent at each knob click");

// Named after the folder: every gauge's art links into one program, so each
// layout needs a name of its own.
inline constexpr kit::ControlLayout<1> @UPPER@ = {
    .name = GAUGE_MODULE_NAME,  // the build's: the zarn_gauge line names the gauge
    .background = {.width = 180, .height = 90},
    .controls = {
        kit::digits({
            .variable = TOKEN_@UPPER@_VALUE,
            .event = EVENT_@UPPER@_SET,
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

// For Acme.fuel_pump this includes fuel_pump.h and uses the constant FUEL_PUMP that the header
// defines, so both placeholders must be filled from the same folder name. The templates are raw
// strings, which end at the first closing parenthesis directly followed by a double quote;
// template text must not contain that pair.
constexpr const char* kModule = R"(// The gauge's module: its records and routines, made by the framework from
// the layout in @FOLDER@.h.
#include "@FOLDER@.h"
#include "control_gauge.h"

GAUGE_DATA kit::ControlRecords<@UPPER@> records = kit::control_records<@UPPER@, records>();
GAUGE_DATA struct Linkage Linkage = linkage_to(&records.header);
GAUGE_DATA const Panel panel = kit::control_panel<@UPPER@, records>();
)";

// Sizes are taken from the layout constant, but the knob's centre and radii are written out here
// for the 30 by 30 knob boxes of the layout template: 15 is half of 30. Changing the box size
// there means changing these too.
constexpr const char* kArt = R"(// The gauge's bitmaps: the background, with a painted window under each text
// box, and ten knob frames, frame k with its slot turned k * 36 degrees from
// upright. Sizes and places come from the layout (@FOLDER@.h).
#include "@FOLDER@.h"
#include "control_art.h"

namespace art {

static IndexedImage background() {
  Canvas canvas(@UPPER@.background.width, @UPPER@.background.height, colour::kBody);
  for (const ::Box& window : window_boxes(@UPPER@)) lit_window(canvas.cr(), corners(window));
  return canvas.quantize(PaletteChoice{.darkest_grey = colour::kRecess.r});
}

static IndexedImage knob(int frame) {
  const SlottedKnob face{.cx = 15, .cy = 15, .radius = 15.5, .face_radius = 11.5, .slot_width = 3.0};
  return slotted_knob_frame(kit::knob_size(@UPPER@), grey(0x34), face, frame * 36.0);
}

// GAUGE_ART is the build's name for this gauge's art (its folder's name and _art).
GaugeArt GAUGE_ART() { return control_panel_art(@UPPER@, {.background = background, .knob = knob}); }

}  // namespace art
)";

constexpr const char* kResources = R"(// The version record, then the bitmaps zarn-art drew from art.cpp.
#define GAUGE_PRODUCT_NAME "@FOLDER@ gauge"
#include "gauge_version.rc"
#include "bitmaps.rc"
)";

// The clicks and expected values depend on the layout template. The units knob spans x 125 to 155,
// so x 145 is right of its middle at 140; the hundreds knob spans 25 to 55, so x 30 is left of 40.
// From 235 the three clicks give 135, 35 and, since 35 less 100 is below the lowest value, 0. Move
// a knob or change the range and this script must follow.
constexpr const char* kScenario = R"(# The new gauge: the host holds 234; the knobs step the whole value by 100,
# 10 and 1 and stop at 0 and 999. `ctest` runs this on the built module.
install
initialize
set TOKEN_@UPPER@_VALUE 234
refresh
expect texts "234"
expect frames 2 3 4

# Right half of the units knob: 235, the whole value sent.
click 145 65
expect area 7
expect event EVENT_@UPPER@_SET 235
# Left half of the hundreds knob, three times: 135, 35, then it stops at 0.
click 30 65
click 30 65
expect event EVENT_@UPPER@_SET 35
click 30 65
expect event EVENT_@UPPER@_SET 0
refresh
expect texts "000"
expect variable TOKEN_@UPPER@_VALUE 0
)";

// The capital word PROJECT occurs once and is replaced by the project's name. The find_package
// line is also the mark by which command_new later recognises a gauge project, so its opening
// words must match the text searched for there. Registration lines are appended after the closing
// blank line.
constexpr const char* kProject = R"(# A gauge project against the installed kit: one zarn_gauge(FOLDER NAME)
# line per gauge. NAME is the module's file name less ".gau", written here
# only; rename a gauge by changing it here (and its folder).
cmake_minimum_required(VERSION 3.25)
project(PROJECT VERSION 1.0.0 LANGUAGES CXX)

find_package(ZarnGaugeKit 1.0 REQUIRED)

)";

// The search resumes after the inserted text, so a replacement may contain the word it replaces,
// as when shell quoting turns each single quote into a sequence that itself holds quotes. `word`
// must not be empty, because an empty word matches everywhere and the loop would not end.
std::string replaced(std::string text, const std::string& word, const std::string& by) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + by.size()))
    text.replace(at, word.size(), by);
  return text;
}

// The folder a gauge name gets: the part after its last dot, in lower case
// ("Acme.fuel_pump" gets fuel_pump).
std::string folder_of(const std::string& name) {
  // Without a dot the whole name is the folder. In "Acme.fuel_pump" the last dot is at index 4, so
  // the folder starts at index 5.
  std::string folder = name.substr(name.rfind('.') == std::string::npos ? 0 : name.rfind('.') + 1);
  // The cast matters because tolower is undefined for negative values, which a plain char can
  // hold.
  for (char& c : folder) c = char(std::tolower(static_cast<unsigned char>(c)));
  return folder;
}

// The allowed characters include no space, slash or parenthesis, so the name can stand unquoted as
// one argument of the zarn_gauge line. A dot at the end is refused because no folder name would be
// left after it.
bool valid_name(const std::string& name) {
  if (name.empty() || name.size() > 63 || name.front() == '.' || name.back() == '.') return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

// Stricter than valid_name, because the folder's name in capitals becomes a C++ identifier in the
// templates: no hyphen and no leading digit. "my-co.pump" passes both tests, while "co.my-pump"
// passes only the first. Expects the lower-case result of folder_of, so capitals are refused.
bool valid_folder(const std::string& folder) {
  if (folder.empty() || std::isdigit(static_cast<unsigned char>(folder.front()))) return false;
  for (char c : folder)
    if (!std::islower(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) && c != '_')
      return false;
  return true;
}

// Binary mode writes the line ends exactly as the templates have them. A file that cannot be
// opened leaves the stream in a failed state, so the one test below catches that as well.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

// The new gauge's ids, made from its name so that two new gauges do not share
// a variable or an event: a variable token 0x7001 to 0x7FFE and an event
// 0x1F001 to 0x1FFFE, the same last three hex digits in both, stepped on past
// any id a gauge folder of the project already declares.
struct NewIds {
  uint32_t variable;
  uint32_t event;
};

// No padding: 0x7001 prints as "0x7001". The digits come out as capitals, the x stays small.
std::string hex_text(uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::uppercase << std::hex << value;
  return text.str();
}

// What the project's gauge folders declare, in upper case: every header's text.
std::string declared_in(const fs::path& project) {
  std::string all;
  // A project folder that does not exist yet declares nothing; iterating over it would throw.
  if (!fs::is_directory(project)) return all;
  for (const fs::directory_entry& folder : fs::directory_iterator(project)) {
    // Looks exactly one level down: headers lying in the project folder itself or in deeper
    // folders are not read.
    if (!folder.is_directory()) continue;
    for (const fs::directory_entry& file : fs::directory_iterator(folder.path())) {
      if (file.path().extension() != ".h" || !file.is_regular_file()) continue;
      std::ifstream in(file.path());
      std::stringstream text;
      text << in.rdbuf();
      all += text.str() + "\n";
    }
  }
  for (char& c : all) c = char(std::toupper(static_cast<unsigned char>(c)));
  return all;
}

bool declares(const std::string& declared, uint32_t id) {
  const std::string wanted = hex_text(id);
  for (size_t at = declared.find(wanted); at != std::string::npos; at = declared.find(wanted, at + 1)) {
    const size_t end = at + wanted.size();
    if (end == declared.size() || !std::isxdigit(static_cast<unsigned char>(declared[end]))) return true;
  }
  return false;
}

NewIds ids_for(const std::string& name, const std::string& declared) {
  uint32_t hash = 2166136261u;  // FNV-1a
  // The cast to uint8_t gives the same hash whether char is signed or not, so a name starts from
  // the same slot on every platform. The product wraps modulo 2 to the 32nd, as unsigned
  // arithmetic does.
  for (char c : name) hash = (hash ^ uint8_t(c)) * 16777619u;
  constexpr uint32_t SLOTS = 0xFFE;
  uint32_t slot = hash % SLOTS;
  for (uint32_t tried = 0; tried < SLOTS; ++tried, slot = (slot + 1) % SLOTS) {
    // Both bases end in 001 and the slot is at most 0xFFD, so the sum never carries past the last
    // three hex digits and they stay equal in both ids: slot 0x12 gives 0x7013 and 0x1F013.
    const NewIds ids = {.variable = 0x7001 + slot, .event = 0x1F001 + slot};
    if (!declares(declared, ids.variable) && !declares(declared, ids.event)) return ids;
  }
  throw std::runtime_error("every id gaugehost new makes is declared in the project already");
}

// A build folder configured before the gauge was added knows no target of
// it yet (make stops at "No rule to make target"): run `cmake BUILD` there,
// as the user would, without a shell. False, with the tool's last line in
// `why`, when it did not succeed.
bool configure_again(const fs::path& build, std::string& why) {
  int output[2];
  if (pipe(output) != 0) {
    why = std::string("no pipe: ") + std::strerror(errno);
    return false;
  }
  // Built before the fork, so the child only has to redirect its output and start cmake.
  const std::string folder = build.string();
  const pid_t pid = fork();
  if (pid < 0) {
    why = std::string("cannot start cmake: ") + std::strerror(errno);
    close(output[0]);
    close(output[1]);
    return false;
  }
  if (pid == 0) {
    // Output and errors go into the same pipe, so the parent reads them in one stream. The
    // original descriptors are closed once 1 and 2 refer to the pipe.
    dup2(output[1], 1);
    dup2(output[1], 2);
    close(output[0]);
    close(output[1]);
    // Searches PATH for cmake and passes the folder as one argument, so spaces in it need no
    // quoting. It returns only on failure; the message printed next then travels through the pipe
    // and ends up in `why`.
    execlp("cmake", "cmake", folder.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "cannot run cmake: %s\n", std::strerror(errno));
    // _exit skips the exit handlers and stream flushing of exit, which would otherwise write the
    // parent's buffered output a second time from the child.
    _exit(127);
  }
  // The parent must give up its own write end, or read below would never report the end of the
  // output and the loop would hang.
  close(output[1]);
  std::string said;
  char chunk[4096];
  // Drains the pipe before waiting. The other order could deadlock: cmake would block on a full
  // pipe while the parent waited for it to exit. A read interrupted by a signal is tried again.
  for (ssize_t got; (got = read(output[0], chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    said.append(chunk, size_t(got));
  }
  close(output[0]);
  int status = 0;
  // Retries when a signal interrupts the wait. It needs SIGCHLD at its default action, which main
  // restores at its start; were it ignored, the child's status would be lost and this would fail.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      why = std::string("cannot wait for cmake: ") + std::strerror(errno);
      return false;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  // Its first error, up to the blank line or the next message that ends it, on one line.
  size_t from = said.find("CMake Error");
  // Without a cmake error, takes the last line that is not blank. For "a\nb\n" the last such
  // character is at 2 and the newline before it at 1, so the text starts at 2. With a single line
  // rfind finds nothing, and npos + 1 wraps to 0, the start.
  if (from == std::string::npos) from = said.rfind('\n', said.find_last_not_of(" \n")) + 1;
  // npos is the largest size_t, so min picks whichever end was found, and npos when neither was,
  // meaning the rest of the text.
  const size_t to = std::min(said.find("\n\n", from), said.find("\nCMake ", from));
  for (char c : said.substr(from, to == std::string::npos ? std::string::npos : to - from)) {
    const bool space = c == '\n' || c == ' ';
    // Runs of spaces and newlines shrink to one space, and leading ones vanish while `why` is
    // still empty. The caller must therefore pass an empty string.
    if (!space || (!why.empty() && why.back() != ' ')) why += space ? ' ' : c;
  }
  while (!why.empty() && why.back() == ' ') why.pop_back();
  if (why.size() > 200) why = why.substr(0, 200) + "...";
  // Covers a cmake that failed without printing anything, for example one killed by a signal.
  if (why.empty()) why = "cmake failed";
  return false;
}

}  // namespace

// Returns 2 for a name it refuses, 1 when the project or the file system stands in the way, and 0
// once everything is written and any existing build folder is configured again.
int command_new(const std::string& project_dir, const std::string& name, std::ostream& out, std::ostream& err) {
  if (!valid_name(name)) {
    // Cut to 64 characters so that a very long argument cannot flood the error line.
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
    // An existing path of that name is never written into, whether it is a gauge folder or
    // something else.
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
      // Makes sure the registration appended below starts on a line of its own, even if the file
      // was saved without a final newline.
      if (!registry.empty() && registry.back() != '\n') registry += '\n';
    } else {
      // A path ending in a slash has an empty filename, so "gauges/" takes its name from the
      // parent path, "gauges". Other characters than letters and digits become underscores: "my
      // gauges" is named my_gauges. A path that yields no name at all, such as "/", falls back to
      // "gauges" below.
      std::string project_name = project.filename().empty() ? project.parent_path().filename().string()
                                                             : project.filename().string();
      for (char& c : project_name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      registry = replaced(kProject, "PROJECT", project_name.empty() ? "gauges" : project_name);
    }
    // Reading the project's headers can throw, so it happens before any folder is made.
    const NewIds ids = ids_for(name, declared_in(project));
    fs::create_directories(gauge);
    // Upper case in the layout's and the ids' names, lower case elsewhere.
    std::string upper = folder;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // Each @WORD@ of a template once, left to right, so that no filled-in name is read as another.
    auto filled = [&](const std::string& text) {
      const std::pair<std::string, std::string> words[] = {{"@VARIABLE_ID@", hex_text(ids.variable)},
                                                           {"@EVENT_ID@", hex_text(ids.event)},
                                                           {"@UPPER@", upper},
                                                           {"@FOLDER@", folder}};
      // Hides the stream `out` of command_new inside this lambda; here it is the text being built.
      std::string out;
      for (size_t at = 0; at < text.size();) {
        bool matched = false;
        for (const auto& [word, by] : words)
          if (text.compare(at, word.size(), word) == 0) {
            out += by;
            at += word.size();
            matched = true;
            break;
          }
        // Reached when no placeholder starts at this position; the character is copied as it is,
        // including an @ that belongs to no known word.
        if (!matched) out += text[at++];
      }
      return out;
    };
    const std::string layout = folder + ".h";
    write_text(gauge / layout, filled(kLayout));
    write_text(gauge / (folder + ".cpp"), filled(kModule));
    write_text(gauge / "art.cpp", filled(kArt));
    write_text(gauge / (folder + ".rc"), filled(kResources));
    write_text(gauge / "session.scenario", filled(kScenario));
    // The folder is in lower case but the name keeps its dots and capitals: zarn_gauge(fuel_pump
    // Acme.fuel_pump).
    registry += "zarn_gauge(" + folder + " " + name + ")\n";
    // Written after the gauge's files, so that an error while writing those leaves no registration
    // of an incomplete folder. The whole file is rewritten from `registry`, which holds its
    // earlier content.
    write_text(top, registry);
    // The commands to paste, a path with a space quoted.
    auto shell = [](const fs::path& path) {
      const std::string text = path.string();
      // Quotes only when one of the listed characters occurs: "my gauges/build" is printed in
      // single quotes, "gauges/build" as it is. Inside single quotes the shell takes everything
      // literally except the quote itself, which is closed, escaped and opened again.
      return text.find_first_of(" '\"$\\") == std::string::npos ? text : "'" + replaced(text, "'", "'\\''") + "'";
    };
    const fs::path build = project / "build";
    out << "gaugehost: new gauge " << name << " in " << gauge.string() << " (" << layout << ", " << folder
        << ".cpp, art.cpp, " << folder << ".rc, session.scenario), registered in " << top.string() << "\n"
        << "  ids made from its name: TOKEN_" << upper << "_VALUE " << hex_text(ids.variable) << ", EVENT_" << upper
        << "_SET " << hex_text(ids.event) << "; replace them in " << (fs::path(folder) / layout).string()
        << " with the ids the host gives the variable and event the gauge means\n";
    // The cache file shows that this build folder was configured before. Without it this step is
    // skipped, and the printed commands do the first configuring.
    if (fs::exists(build / "CMakeCache.txt")) {
      std::string why;
      if (!configure_again(build, why)) {
        err << "gaugehost: new: the gauge is written, but configuring " << build.string()
            << " again failed (run cmake " << shell(build) << " to see why): " << why << "\n";
        // Status 1 although the gauge's files and its registration stay in place; running new
        // again with the same name would stop at the existing folder, so the message points to
        // cmake instead.
        return 1;
      }
      out << "  configured " << build.string() << " again: cmake --build " << shell(build) << " --target zarn_"
          << folder << " builds it alone\n";
    }
    out << "  build and test: cmake -S " << shell(project) << " -B " << shell(build) << " && cmake --build "
        << shell(build) << " -j2 && ctest --test-dir " << shell(build) << "\n";
    return 0;
  } catch (const std::exception& e) {
    // File system errors and those thrown by the helpers arrive here. Nothing is undone, so a
    // folder made before the error remains.
    err << "gaugehost: new: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace gaugehost
