// structure: the records, the resources, the imports and the declarations,
// read from the loaded module; then one install and one refresh. The
// imports are listed by DLL: a gauge's DLL imports come from Windows (and
// from DLLs shipped beside it), never from the panel host, so an import is
// no failure; the check says which of them gaugehost provides, as a call to
// any other stops a run in gaugehost. A header that asks for a newer
// Windows than the panel host's is warned of.
#include <algorithm>
#include <cctype>
#include <map>

#include "gauge/layout.h"
#include "gauge/names.h"
#include "image/printable.h"
#include "validate/checks.h"
#include "windows/process.h"
#include "windows/rows.h"

namespace gaugehost::validate {

namespace L = layout;

namespace {

// The Windows of a 1998-era panel host: 4.0.
constexpr uint16_t kHostWindowsMajor = 4, kHostWindowsMinor = 0;

// The major number decides first and the minor counts only between equal majors: 4.10 and 5.0 are
// newer than 4.0, while 4.0 itself and 3.51 are not.
bool newer_than_host(uint16_t major, uint16_t minor) {
  return major > kHostWindowsMajor || (major == kHostWindowsMajor && minor > kHostWindowsMinor);
}

std::string version_text(uint16_t major, uint16_t minor) { return std::to_string(major) + "." + std::to_string(minor); }

// "imports msvcrt.dll: 26 functions, all provided by gaugehost", one line
// per DLL in the order the image names them (after `who`: "" for the
// gauge, "libstdc++-6.dll " for a DLL beside it), and the figures of each.
struct ImportLines {
  std::vector<std::string> lines;
  // An ordered_json keeps the order of insertion, so the figures name the DLLs in the order of the
  // lines. It starts as an object so that an image without imports still gives {} and not null.
  nlohmann::ordered_json figures = nlohmann::ordered_json::object();
  // Each name counts once per DLL. What is neither provided nor beside shows only as the
  // difference: functions 30, provided 24 and beside 4 leave 2 that a run would stop at.
  size_t functions = 0, provided = 0, beside = 0;
};

// Groups the imports by module key first, then words one line per group. DLL names with the same
// key share a line, under the spelling met first.
ImportLines import_lines(const PeImage& image, const std::vector<std::pair<std::string, uint32_t>>& beside,
                         const std::string& who = "") {
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> by_dll;  // module key -> names
  std::map<std::string, std::string> spelled;              // module key -> as the image names it
  for (const ImportedFunction& f : image.imports) {
    const std::string key = windows::module_key(f.dll);
    if (!by_dll.contains(key)) {
      order.push_back(key);
      spelled[key] = f.dll;
    }
    std::vector<std::string>& names = by_dll[key];
    // The names stay in a vector, searched before each insertion, so a function imported twice is
    // counted once and the image's order is kept.
    if (std::find(names.begin(), names.end(), f.name) == names.end()) names.push_back(f.name);
  }
  ImportLines out;
  for (const std::string& key : order) {
    const std::vector<std::string>& names = by_dll[key];
    const std::string dll = printable(spelled[key]);
    const std::string count = std::to_string(names.size()) + (names.size() == 1 ? " function" : " functions");
    out.functions += names.size();
    // This is asked before the rows of gaugehost are, so a DLL found beside the gauge counts as
    // beside even where gaugehost has rows under the same module key.
    const bool is_beside = std::any_of(beside.begin(), beside.end(),
                                       [&](const auto& library) { return windows::module_key(library.first) == key; });
    if (is_beside) {
      out.lines.push_back(who + "imports " + dll + ": " + count + ", from the DLL beside the gauge (--dlls-beside-gauge)");
      out.figures[dll] = {{"functions", names.size()}, {"from", "beside the gauge"}};
      out.beside += names.size();
      continue;
    }
    std::vector<std::string> missing;
    for (const std::string& name : names)
      if (!windows::row_named(key, name)) missing.push_back(printable(name));
    // With 26 names of which 2 have no row, 24 are added here, and the line below says "24
    // provided by gaugehost; not" and the two names.
    out.provided += names.size() - missing.size();
    std::string line = who + "imports " + dll + ": " + count + ", ";
    if (missing.empty()) {
      line += names.size() == 1 ? "provided by gaugehost" : "all provided by gaugehost";
    } else {
      // The line names at most eight: 11 missing functions give eight names "and 3 more". The
      // figures below carry the whole list.
      std::string listed;
      for (size_t i = 0; i < missing.size() && i < 8; ++i) listed += (i ? ", " : "") + missing[i];
      if (missing.size() > 8) listed += " and " + std::to_string(missing.size() - 8) + " more";
      line += std::to_string(names.size() - missing.size()) + " provided by gaugehost; not " + listed +
              ", which Windows has: a call to " + (missing.size() == 1 ? "it" : "one") +
              " stops a run in gaugehost, naming it";
    }
    out.lines.push_back(line);
    out.figures[dll] = {{"functions", names.size()}, {"provided_by_gaugehost", names.size() - missing.size()},
                        {"not_provided", missing}};
  }
  return out;
}

}  // namespace

// The first thing found wrong ends the check with a failed verdict, so what comes after it goes
// unreported. The header, resources, declared variables and bitmaps are looked at before install,
// initialize and refresh are called, so a missing bitmap is reported as such and not as whatever
// the gauge then does without it.
Verdict check_structure(const Context& context) {
  // Declared before the gauge, so it is destroyed after it: open_at is handed its address. The
  // header check below adds to the same list, which is searched once refresh is done.
  std::vector<std::string> warnings;
  std::unique_ptr<Gauge> gauge;
  // The two particular types are caught ahead of std::exception, since a handler for a base class
  // placed first would take the derived ones too and lose their wording.
  try {
    gauge = open_at(context, context.base, &warnings);
  } catch (const GuestFault& e) {
    return failed("the module faulted while loading: " + printable(e.what()));
  } catch (const LoadError& e) {
    return failed("the module cannot be loaded: " + printable(e.what()));
  } catch (const std::exception& e) {
    return failed("the records cannot be read: " + printable(e.what()));
  }
  const PeImage& image = gauge->image();
  const auto libraries = gauge->libraries();
  ImportLines imports = import_lines(image, libraries);
  // Taken before the DLLs beside the gauge are read: this number and the totals in imports speak
  // of the gauge's own imports, while those DLLs add lines and figures of their own.
  const size_t dlls = imports.figures.size();
  // The DLLs beside the gauge import from Windows too: what gaugehost provides of that.
  nlohmann::ordered_json beside = nlohmann::ordered_json::object();
  // "gauges/a.dll" gives "gauges" and a bare "a.dll" gives ".". For "/a.dll" the folder is empty,
  // and the slash added below makes it the root again.
  const std::string folder = context.file.find('/') == std::string::npos
                                 ? "."
                                 : context.file.substr(0, context.file.find_last_of('/'));
  // Each library is parsed anew from its file on disk, and the base it was loaded at is not used.
  // The full list of libraries goes along, so an import from one of these DLLs to another is also
  // told as coming from beside the gauge.
  for (const auto& [library, base] : libraries) {
    try {
      const ImportLines own = import_lines(parse_pe(read_file(folder + "/" + library)), libraries, library + " ");
      imports.lines.insert(imports.lines.end(), own.lines.begin(), own.lines.end());
      beside[printable(library)] = own.figures;
    } catch (const std::exception& e) {
      return failed(printable(library) + " beside the gauge cannot be read again: " + printable(e.what()));
    }
  }
  // The Windows the header asks for: a loader older than it may refuse the module.
  if (newer_than_host(image.major_os_version, image.minor_os_version) ||
      newer_than_host(image.major_subsystem_version, image.minor_subsystem_version)) {
    // Pairs compare by major, then minor: OS version 4.0 with subsystem version 5.1 names Windows
    // 5.1. The bindings hold a copy, needed because std::max returns a reference to a temporary
    // that ends with this statement.
    const auto [major, minor] = std::max(std::pair(image.major_os_version, image.minor_os_version),
                                         std::pair(image.major_subsystem_version, image.minor_subsystem_version));
    // A warning and no failure, as long as its text has none of the phrases searched for after
    // refresh; keep them apart when rewording either.
    warnings.push_back("the header asks for Windows " + version_text(major, minor) + " (OS version " +
                       version_text(image.major_os_version, image.minor_os_version) + ", subsystem version " +
                       version_text(image.major_subsystem_version, image.minor_subsystem_version) +
                       "), newer than the panel host's Windows " + version_text(kHostWindowsMajor, kHostWindowsMinor) +
                       ", which may refuse to load it: link with -Wl,--subsystem,windows:4.0 "
                       "-Wl,--major-os-version,4 -Wl,--minor-os-version,0");
  }
  bool has_version = false;
  // Type 16 is RT_VERSION, the Windows resource type for version information.
  for (const ResourceEntry& r : image.resources) has_version = has_version || r.type == 16;
  if (!has_version) return failed("the module has no version resource");

  const Declarations& names = gauge->declarations();
  // Checked before install, so an undeclared variable is reported with the file to declare it in.
  for (uint32_t token : gauge->tokens())
    if (!names.variable(token))
      return failed("the records read host variable " + std::to_string(token) +
                    ", which nothing declares (declare it in " + gauge->declaration_file() + ")");
  try {
    // An empty size means that the root's bitmap is missing. With no elements, at(0) in the
    // message throws std::out_of_range, which the last handler turns into a failed verdict.
    const auto panel = gauge->panel_size();
    if (!panel) return failed("the root element's bitmap " + std::to_string(gauge->elements().at(0).bitmap_id) +
                              " is not in the module");
    // Counts uses, not distinct resources: one for each static image and one for each icon frame
    // found, so a bitmap shared by two elements counts twice.
    size_t bitmaps = 0;
    std::vector<std::string> notes;
    for (size_t i = 0; i < gauge->elements().size(); ++i) {
      const ElementInfo& e = gauge->elements()[i];
      if (e.kind == L::element::kind_static_image && !gauge->bitmap(e.bitmap_id))
        return failed(e.label(i) + " names bitmap " + std::to_string(e.bitmap_id) + ", which is not in the resources");
      if (e.kind == L::element::kind_icon) {
        // Frame 0 must be there; a frame past the ones the art drew is what
        // a knob shows for a digit out of range (nothing, and a note).
        if (!gauge->bitmap(e.bitmap_id))
          return failed(e.label(i) + ": frame 0 has no bitmap (id " + std::to_string(e.bitmap_id) +
                        ") in the resources");
        uint32_t frame = 0;
        // Frames lie three ids apart and the walk ends at the first gap. With bitmap_id 100 and 10
        // frames it tries 100, 103, 106 and so on; if 118 is absent, frame stays at 6 and the note
        // says the resources hold 6. The 4096 bounds the walk whatever count the records give.
        for (; frame < e.frame_count && frame < 4096; ++frame) {
          // Worked out in 64 bits, as a large bitmap_id plus the step could overflow 32; an id
          // past INT32_MAX ends the walk before the cast.
          const int64_t id = int64_t(e.bitmap_id) + 3 * int64_t(frame);
          if (id > INT32_MAX || !gauge->bitmap(int32_t(id))) break;
          ++bitmaps;
        }
        if (frame < e.frame_count)
          notes.push_back(e.label(i) + " counts " + std::to_string(e.frame_count) + " frames, the resources hold " +
                          std::to_string(frame));
      } else if (e.kind == L::element::kind_static_image) {
        ++bitmaps;
      }
    }
    gauge->install();
    // The areas are read after install has run. An event_id of 0 is passed over and needs no
    // declaration.
    for (const MouseAreaInfo& a : gauge->mouse_areas())
      if (a.event_id && !names.event(a.event_id))
        return failed("a mouse area sends event " + hex(a.event_id) + ", which nothing declares (declare it in " +
                      gauge->declaration_file() + ")");
    gauge->initialize();
    gauge->refresh();
    // Searched after refresh, so that warnings added up to then count too. These phrases pick the
    // warnings that fail the check, and the others stay warnings: rewording a warning where it is
    // made can change the verdict.
    for (const std::string& w : warnings)
      if (w.find("past the panel") != std::string::npos || w.find("nothing declares") != std::string::npos ||
          w.find("outside") != std::string::npos)
        return failed(printable(w));
    Verdict v;
    v.figures["elements"] = gauge->elements().size();
    v.figures["mouse_areas"] = gauge->mouse_areas().size();
    v.figures["bitmaps"] = bitmaps;
    v.figures["imports"] = imports.figures;
    if (!beside.empty()) v.figures["imports_of_the_dlls_beside_the_gauge"] = beside;
    v.figures["os_version"] = version_text(image.major_os_version, image.minor_os_version);
    v.figures["subsystem_version"] = version_text(image.major_subsystem_version, image.minor_subsystem_version);
    v.figures["warnings"] = warnings;
    v.figures["notes"] = notes;
    v.details = imports.lines;
    // With 26 functions from one DLL, all with rows, this reads "26 imports from 1 DLL, all
    // provided by gaugehost". If 4 of them come from beside the gauge it reads "22 provided by
    // gaugehost, 4 by the DLLs beside it".
    v.why = std::to_string(gauge->elements().size()) + " elements, " + std::to_string(gauge->mouse_areas().size()) +
            " mouse areas, " + std::to_string(bitmaps) + " bitmaps; " + std::to_string(imports.functions) +
            (imports.functions == 1 ? " import from " : " imports from ") + std::to_string(dlls) +
            (dlls == 1 ? " DLL, " : " DLLs, ") +
            (imports.provided + imports.beside == imports.functions && imports.beside == 0
                 ? "all provided"
                 : std::to_string(imports.provided) + " provided") +
            " by gaugehost" +
            (imports.beside ? ", " + std::to_string(imports.beside) + " by the DLLs beside it" : std::string());
    // Only the first warning reaches the summary, and a note only when there is no warning; the
    // figures hold both lists in full.
    if (!warnings.empty()) v.why += "; warning: " + printable(warnings.front());
    else if (!notes.empty()) v.why += "; note: " + printable(notes.front());
    return v;
  } catch (const GuestFault& e) {
    return failed("module fault while installing: " + printable(e.what()));
  } catch (const std::exception& e) {
    return failed(printable(e.what()));
  }
}

}  // namespace gaugehost::validate
