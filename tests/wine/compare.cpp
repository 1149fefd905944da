/*
 * Turns captured output files of the two hosts into lists of lines, lines those up and counts
 * where they part. The comparisons of sessions, corpora, faults and call lists share one course:
 * load each side, walk both in step, write to `details`, then put the totals into `summary`. Call
 * lists need one step before that: a TracedExports built from two export listings, through which
 * compare_calls turns gaugehost's names into those of Wine's trace. Input that cannot be opened or
 * parsed throws std::runtime_error; only compare_calls catches it, for the two call lists of a
 * run, and counts it as a difference.
 */
#include "compare.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "generate/printf_cases.h"
#include "generate/random_session.h"
#include "generate/wsprintf_cases.h"
#include "model/panel_model.h"

namespace judge {

std::string read_file(const std::string& path) {
  // Binary mode keeps carriage returns as they are in the file; lines_of drops them, while the
  // status files in compare_calls are compared byte for byte.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot read");
  std::ostringstream text;
  // Inserting an empty buffer sets failbit on `text`, but str() still gives "", so an empty file
  // reads as an empty string and not as an error.
  text << in.rdbuf();
  return text.str();
}

namespace {

// Drops one carriage return before each newline, so that "a\r\n" from one host equals "a\n" from
// the other. A last line without a newline still counts, an empty line in the middle is kept as
// "", and empty text gives no lines at all.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Splits a file of sessions or transcripts at its "# session SEED" lines.
std::map<uint64_t, std::vector<std::string>> by_session(const std::vector<std::string>& lines) {
  std::map<uint64_t, std::vector<std::string>> sessions;
  // Points into the map, which is sound while sessions are added because std::map does not move
  // its elements on insertion. Null until the first session line, so whatever stands before that
  // line is dropped.
  std::vector<std::string>* current = nullptr;
  for (const std::string& line : lines) {
    // The session line itself is then stored too, as the first line of its session. A seed that
    // comes twice goes on filling the same list.
    if (auto seed = gaugehost::generate::session_seed(line)) current = &sessions[*seed];
    if (current) current->push_back(line);
  }
  return sessions;
}

// An empty string stands for a line past the end of that side's output, which is how the callers
// pass a missing line.
std::string quoted(const std::string& line) { return line.empty() ? "(nothing: it ends here)" : "\"" + line + "\""; }

// The actions a transcript shows played: one "> LINE" each, written once the
// action is done.
size_t played(const std::vector<std::string>& transcript) {
  return size_t(std::count_if(transcript.begin(), transcript.end(), [](const std::string& line) {
    return line.starts_with("> ");
  }));
}

}  // namespace

size_t compare_sessions(const std::string& module, const std::vector<SessionRun>& runs, const Replay& replay,
                        std::ostream& details, std::string& summary) {
  // Cuts the folder and a four-character extension: "dist/Zarn.fixture.gau" has 21 characters and
  // its slash at 4, so 21 - 4 - 5 = 12 characters from 5 on give "Zarn.fixture". Without a slash
  // npos wraps round in the unsigned sums: the start becomes 0 and the length size - 4. The path
  // must end in a dot and three letters.
  const std::string name = module.substr(module.find_last_of('/') + 1, module.size() - module.find_last_of('/') - 5);
  size_t sessions = 0, actions = 0, differences = 0;
  for (const SessionRun& run : runs) {
    auto scenarios = by_session(lines_of(read_file(run.sessions)));
    auto ours = by_session(lines_of(read_file(run.gaugehost)));
    auto theirs = by_session(lines_of(read_file(run.wine)));
    // A transcript of a session nobody asked for is a difference too.
    for (const auto* side : {&ours, &theirs})
      for (const auto& [seed, transcript] : *side)
        if (!scenarios.contains(seed)) {
          // Only the first difference over all the runs is written out; later ones just raise the
          // count.
          if (differences++ == 0)
            details << "judge: " << name << ": " << (side == &ours ? "gaugehost" : "Wine")
                    << " has a transcript of session " << seed << ", which the file of sessions does not hold\n";
        }
    for (const auto& [seed, scenario] : scenarios) {
      ++sessions;
      const std::vector<std::string>& a = ours[seed];
      const std::vector<std::string>& b = theirs[seed];
      // What both sides played, whatever the script holds.
      actions += std::min(played(a), played(b));
      if (a == b) continue;
      // Past the first difference nothing more is reported and no scenario file is written, so one
      // call leaves at most one replay behind.
      if (differences++ > 0) continue;
      // Ends at the first unequal line, or at the length of the shorter side when that is a prefix
      // of the longer one. As a != b here, at least one side still has a line at this index. The
      // report adds 1, which makes the session line number 1.
      size_t at = 0;
      while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
      std::string scenario_file = replay.dir + "/" + name + "-" + std::to_string(seed) + ".scenario";
      // The stream is a temporary, closed at the end of this statement, so the scenario is on disk
      // before the commands that name it are printed. The text starts with the session line, as
      // by_session keeps it.
      std::ofstream(scenario_file) << [&] {
        std::string text;
        for (const std::string& line : scenario) text += line + "\n";
        return text;
      }();
      details << "judge: " << name << ": session " << seed << (run.relocated ? " (relocated)" : " (preferred base)")
              << " differs at transcript line " << at + 1 << "\n"
              << "  gaugehost: " << quoted(at < a.size() ? a[at] : "") << "\n"
              << "  Wine:      " << quoted(at < b.size() ? b[at] : "") << "\n";
      // When Wine's transcript is the one that ran out, its stderr may tell why. An empty path
      // means there is no such file to read, and read_file would throw on it.
      if (at >= b.size() && !run.wine_errors.empty())
        details << "  winehost stopped there: " << read_file(run.wine_errors);
      details << "  replay:    " << replay.gaugehost << " run " << module << " " << scenario_file << " --transcript";
      // std::hex stays set on a stream, so std::dec has to follow, or numbers that are later
      // written to the caller's stream would come out in hexadecimal.
      if (run.relocated) details << " --base 0x" << std::hex << std::uppercase << kMovedBase << std::dec;
      details << "\n             tests/wine/judge.sh replay " << replay.winehost << " " << module << " " << scenario_file
              << (run.relocated ? " --relocate" : "") << "\n";
    }
  }
  summary = "judge: " + name + ": " + std::to_string(sessions) + " sessions, " + std::to_string(actions) + " actions, " +
            std::to_string(differences) + " differences";
  return differences;
}

namespace {

// A corpus's comparison: each side must hold exactly one line per case,
// "case N: ..." in order; a missing, an extra or a differing line is a
// difference, and so is a case that faulted on either side, as no corpus
// holds a case that should.
size_t compare_corpus(const std::string& title, uint64_t seed, size_t count, const std::string& gaugehost,
                      const std::string& wine, const std::function<std::string(size_t)>& describe,
                      const std::function<std::string(size_t)>& fault_line, std::ostream& details, std::string& summary) {
  const std::vector<std::string> ours = lines_of(read_file(gaugehost)), theirs = lines_of(read_file(wine));
  size_t differences = 0;
  // Counts each call but writes only the first. The index is given where a corpus case belongs to
  // the line, so that the report can show the input behind it.
  auto report = [&](const std::string& what, const std::string& ours_line, const std::string& theirs_line,
                    std::optional<size_t> index) {
    if (differences++ > 0) return;
    details << "judge: " << title << ": " << what << " (seed " << seed << ")\n";
    if (index) details << "  the case:  " << describe(*index) << "\n";
    details << "  gaugehost: " << quoted(ours_line) << "\n  Wine:      " << quoted(theirs_line) << "\n";
  };
  for (size_t i = 0; i < count; ++i) {
    // A side that is too short yields "", which cannot start with the prefix below, so a case
    // missing on both sides is a difference as well.
    const std::string ours_line = i < ours.size() ? ours[i] : "", theirs_line = i < theirs.size() ? theirs[i] : "";
    // The colon and the space belong to the prefix: without them "case 1" would also accept the
    // line of case 10.
    const std::string prefix = "case " + std::to_string(i) + ": ";
    // Equality alone is not enough: two files with the same fault line, or with the same cases in
    // the same wrong order, are equal and must still be reported.
    const bool sound = ours_line.starts_with(prefix) && theirs_line.starts_with(prefix) && ours_line != fault_line(i) &&
                       theirs_line != fault_line(i);
    if (!sound || ours_line != theirs_line) report("case " + std::to_string(i) + " differs", ours_line, theirs_line, i);
  }
  for (size_t i = count; i < std::max(ours.size(), theirs.size()); ++i)
    report("line " + std::to_string(i + 1) + " lies past the corpus's " + std::to_string(count) + " cases",
           i < ours.size() ? ours[i] : "", i < theirs.size() ? theirs[i] : "", std::nullopt);
  summary = "judge: " + title + ": " + std::to_string(count) + " cases, " + std::to_string(differences) + " differences";
  return differences;
}

}  // namespace

size_t compare_wsprintf(uint64_t seed, size_t count, const std::string& gaugehost, const std::string& wine,
                        std::ostream& details, std::string& summary) {
  namespace generate = gaugehost::generate;
  // The case is made again from seed and index, and only when it is reported. The seed must be the
  // one the files were made from, or the report describes another case than the one that ran.
  return compare_corpus(
      "wsprintfA", seed, count, gaugehost, wine,
      [&](size_t i) { return generate::describe_wsprintf_case(generate::wsprintf_case(seed, i)); },
      generate::wsprintf_fault, details, summary);
}

size_t compare_printf(uint64_t seed, size_t count, const std::string& gaugehost, const std::string& wine,
                      std::ostream& details, std::string& summary) {
  namespace generate = gaugehost::generate;
  return compare_corpus(
      "msvcrt printf", seed, count, gaugehost, wine,
      [&](size_t i) { return generate::describe_printf_case(generate::printf_case(seed, i)); }, generate::printf_fault,
      details, summary);
}

namespace {

std::string lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, which a plain char above 0x7F
  // can be; the cast rules those out.
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "KERNEL32.dll!HeapAlloc" as the exports are keyed: the DLL in lower case.
std::string export_key(const std::string& function) {
  const size_t bang = function.find('!');
  // Only the DLL part is lowered, since export names are case-sensitive: "KERNEL32.dll!HeapAlloc"
  // becomes "kernel32.dll!HeapAlloc". A name without "!" is kept as it is.
  return bang == std::string::npos ? function : lower(function.substr(0, bang)) + function.substr(bang);
}

// A function as the trace names it: "ntdll.RtlAllocateHeap", the DLL in lower case.
std::string traced_key(const std::string& dll, const std::string& name) { return lower(dll) + "." + name; }

struct ExportLine {
  std::string traced;
  // Kept as the text of the listing; it is only compared for equality, and the pattern fixes its
  // form at eight upper-case digits.
  std::string address;
};

// `winehost exports` output: the DLLs' places and every export's traced
// name and address.
void read_exports(const std::string& path, std::map<std::string, std::string>& modules,
                  std::map<std::string, ExportLine>& exports) {
  static const std::regex module("^module (\\S+) (0x[0-9A-F]{8})$");
  // The DLL of the traced name ends at its first dot, as its group admits none; the function name
  // after it may hold further dots.
  static const std::regex line("^(\\S+!\\S+) ([^.\\s]+)\\.(\\S+) (0x[0-9A-F]{8})$");
  for (const std::string& text : lines_of(read_file(path))) {
    std::smatch match;
    // Keyed in lower case, so the two listings may spell a DLL differently and still agree.
    if (std::regex_match(text, match, module)) modules[lower(match.str(1))] = match.str(2);
    else if (std::regex_match(text, match, line))
      exports[export_key(match.str(1))] = {traced_key(match.str(2), match.str(3)), match.str(4)};
    else
      throw std::runtime_error(path + ": not a line of winehost exports: \"" + text + "\"");
  }
  // Two empty listings would otherwise agree with each other and give a table without exports.
  if (modules.empty()) throw std::runtime_error(path + ": names no DLL");
}

}  // namespace

TracedExports::TracedExports(const std::string& plain, const std::string& traced) {
  std::map<std::string, std::string> plain_modules, traced_modules;
  std::map<std::string, ExportLine> plain_exports, traced_exports;
  read_exports(plain, plain_modules, plain_exports);
  read_exports(traced, traced_modules, traced_exports);
  // The places must agree too: a DLL loaded elsewhere would have other addresses for its exports,
  // and the test below would take each of them for shown by the trace.
  if (plain_modules != traced_modules)
    throw std::runtime_error(plain + " and " + traced + " do not hold the same DLLs at the same places");
  for (const auto& [key, line] : plain_exports) {
    const auto other = traced_exports.find(key);
    if (other == traced_exports.end() || other->second.traced != line.traced)
      throw std::runtime_error(traced + ": " + key + " is not there as in " + plain);
    // The same address in both runs means that the trace left this export alone, so calls of it
    // will be missing from Wine's side.
    exports_[key] = {line.traced, other->second.address != line.address};
  }
  // The loop has found each plain key among the traced ones, so equal sizes mean equal sets of
  // keys, and a larger traced set holds extras.
  if (exports_.size() != traced_exports.size()) throw std::runtime_error(traced + ": exports that " + plain + " lacks");
}

const TracedExports::Export* TracedExports::find(const std::string& function) const {
  // The result points into exports_, which is filled only in the constructor, so it stays valid as
  // long as this object does.
  const auto found = exports_.find(export_key(function));
  return found == exports_.end() ? nullptr : &found->second;
}

namespace {

// One routine's calls, as one side lists them.
struct RoutineCalls {
  std::string routine;
  // In call order, repeats included. gaugehost_calls fills in names like "KERNEL32.dll!HeapAlloc",
  // wine_calls names like "ntdll.RtlAllocateHeap"; compare_calls translates the first kind before
  // it compares.
  std::vector<std::string> calls;
};

// `gaugehost run --calls`: a routine on each line, its calls indented under it.
std::vector<RoutineCalls> gaugehost_calls(const std::string& path) {
  std::vector<RoutineCalls> routines;
  for (const std::string& line : lines_of(read_file(path))) {
    if (line.starts_with("  ")) {
      if (routines.empty()) throw std::runtime_error(path + ": a call before any routine");
      routines.back().calls.push_back(line.substr(2));
    } else {
      // A routine that made no calls keeps its entry with an empty list, as the two sides are
      // matched by position.
      routines.push_back({line, {}});
    }
  }
  return routines;
}

// Wine's trace of `winehost run --mark-calls`: the routines its marks
// bracket ("call ROUTINE" to "end"; the last, "call exit", to the end of the
// trace), and in each the calls made from the module's image, which the
// mark "module at BASE, SIZE bytes" places. A call from the module outside
// every routine, or marks that do not nest, make it unreadable.
std::vector<RoutineCalls> wine_calls(const std::string& path) {
  // A mark is itself a traced call, an lstrlenA whose string begins with "judge: ". It also fits
  // the pattern for calls, so it has to be tested first, or the marks would be listed as calls.
  static const std::regex mark("^[0-9a-f]{4}:Call [^.]+\\.lstrlenA\\([0-9a-f]{8} \"judge: (.*)\"\\) ret=[0-9a-f]{8}$");
  static const std::regex call("^[0-9a-f]{4}:Call ([^.( ]+)\\.([^( ]+)\\(.*\\) ret=([0-9a-f]{8})$");
  static const std::regex module("^module at 0x([0-9A-F]+), 0x([0-9A-F]+) bytes$");
  struct Raw {
    std::string function;
    // The return address, which tells which image made the call.
    uint32_t from;
  };
  std::vector<std::pair<std::string, std::vector<Raw>>> blocks;
  // Judged only after the whole trace is read, because the module's place has to be known first.
  std::vector<Raw> outside;
  bool open = false;
  uint32_t base = 0, size = 0;
  for (const std::string& line : lines_of(read_file(path))) {
    std::smatch match;
    if (std::regex_match(line, match, mark)) {
      const std::string text = match.str(1);
      std::smatch placed;
      if (std::regex_match(text, placed, module)) {
        // Base and size are written in hexadecimal without a fixed width. Should several marks
        // place the module, the last one holds for all the calls.
        base = uint32_t(std::stoul(placed.str(1), nullptr, 16));
        size = uint32_t(std::stoul(placed.str(2), nullptr, 16));
      } else if (text == "end") {
        if (!open) throw std::runtime_error(path + ": an end mark outside every routine");
        open = false;
      } else if (text.starts_with("call ")) {
        if (open) throw std::runtime_error(path + ": routine \"" + text.substr(5) + "\" begins inside another");
        blocks.push_back({text.substr(5), {}});
        open = true;
      } else {
        throw std::runtime_error(path + ": an unknown mark \"" + text + "\"");
      }
    } else if (std::regex_match(line, match, call)) {
      Raw raw{traced_key(match.str(1), match.str(2)), uint32_t(std::stoul(match.str(3), nullptr, 16))};
      (open ? blocks.back().second : outside).push_back(raw);
    }
  }
  // Size 0 means that no such mark was met; with it the range test below would let no call through
  // and the lists would come out empty.
  if (size == 0) throw std::runtime_error(path + ": no mark places the module");
  // The process's end gets no end mark, so a complete trace stops with "exit" as the last routine
  // and still open. A trace cut short fails one of these tests.
  if (blocks.empty() || blocks.back().first != "exit" || !open)
    throw std::runtime_error(path + ": the trace does not reach the process's end");
  // One unsigned comparison checks both bounds. With base 0x30000000 and size 0x8000, a return
  // address of 0x30001010 gives 0x1010 and is inside; 0x2FFFFFFF wraps to 0xFFFFFFFF and is
  // outside.
  auto from_module = [&](const Raw& raw) { return raw.from - base < size; };
  for (const Raw& raw : outside)
    if (from_module(raw))
      throw std::runtime_error(path + ": the module called " + raw.function + " outside its routines");
  std::vector<RoutineCalls> routines;
  for (const auto& [routine, raws] : blocks) {
    routines.push_back({routine, {}});
    for (const Raw& raw : raws)
      if (from_module(raw)) routines.back().calls.push_back(raw.function);
  }
  return routines;
}

std::string listed(const std::vector<std::string>& calls) {
  std::string text;
  for (const std::string& c : calls) text += (text.empty() ? "" : ", ") + c;
  return text.empty() ? "(none)" : text;
}

}  // namespace

size_t compare_calls(const std::vector<CallRun>& runs, const TracedExports& exports, std::ostream& details,
                     std::string& summary) {
  size_t differences = 0, compared = 0, fixtures = 0;
  for (const CallRun& run : runs) {
    // Writes out each difference, not just the first. The paths below stop at a run's first one,
    // so a run adds at most 1 to the count.
    auto differ = [&](const std::string& why) {
      ++differences;
      details << "judge: calls " << run.name << ": DIFFERENT: " << why << "\n";
    };
    const std::string ours_status = read_file(run.gaugehost_status), wine_status = read_file(run.wine_status);
    if (ours_status != "0\n" || wine_status != "0\n") {
      differ("gaugehost ended with status " + lines_of(ours_status).at(0) + ", winehost under Wine with status " +
             lines_of(wine_status).at(0));
      continue;
    }
    std::vector<RoutineCalls> ours, theirs;
    // Output that cannot be read counts against this run alone, and the runs after it are still
    // compared.
    try {
      ours = gaugehost_calls(run.gaugehost);
      theirs = wine_calls(run.wine_trace);
    } catch (const std::exception& e) {
      differ(e.what());
      continue;
    }
    ++fixtures;
    // `same` counts the calls of the routines that agreed, up to the first that did not; `unshown`
    // counts calls, while the set below holds each function's name once.
    size_t same = 0, unshown = 0;
    std::set<std::string> unshown_names;
    bool alike = ours.size() == theirs.size();
    if (!alike)
      differ("gaugehost lists " + std::to_string(ours.size()) + " routines, Wine's trace " +
             std::to_string(theirs.size()));
    for (size_t i = 0; alike && i < ours.size(); ++i) {
      const std::string where = ours[i].routine + " (routine " + std::to_string(i + 1) + ")";
      if (ours[i].routine != theirs[i].routine) {
        differ(where + ": Wine's trace has \"" + theirs[i].routine + "\" there");
        alike = false;
        break;
      }
      std::vector<std::string> shown;
      for (const std::string& function : ours[i].calls) {
        const TracedExports::Export* e = exports.find(function);
        if (!e) {
          // The added words contain spaces, which no traced name can, so such a call makes the
          // lists differ and explains itself in the report.
          shown.push_back(function + " (which Wine's DLL does not export)");
        } else if (e->shown) {
          shown.push_back(e->traced_name);
        } else {
          ++unshown;
          unshown_names.insert(function);
        }
      }
      // Order and repeats count: the same function called twice on one side and once on the other
      // is a difference.
      if (shown != theirs[i].calls) {
        differ(where + ": gaugehost " + listed(shown) + "; Wine " + listed(theirs[i].calls));
        alike = false;
        break;
      }
      same += shown.size();
    }
    // Added before the check for a difference, so the summary includes the calls that agreed ahead
    // of one.
    compared += same;
    if (!alike) continue;
    std::string left_out;
    for (const std::string& name : unshown_names) left_out += " " + name;
    details << "judge: calls " << run.name << ": " << ours.size() << " routines, " << same << " calls the same"
            << (unshown ? "; " + std::to_string(unshown) + " calls of functions Wine's trace does not show:" + left_out
                        : std::string())
            << "\n";
  }
  summary = "judge: call lists: " + std::to_string(fixtures) + " fixtures, " + std::to_string(compared) + " calls, " +
            std::to_string(differences) + " differences";
  return differences;
}

std::string plain_routine(const std::string& routine) {
  // Takes " (IconElement at 15,60)" off "source callback of element 3 (IconElement at 15,60)"; the
  // number stays, so elements 3 and 4 remain different routines.
  static const std::regex element(" \\((StaticImageElement|StringElement|IconElement) at -?[0-9]+,-?[0-9]+\\)");
  // Wine's loader runs the detach and msvcrt the exit functions: winehost
  // knows only that its FreeLibrary, or the process's end, was running.
  static const std::regex detach("^(TLS callback [0-9]+ \\((.*, )?process detach\\)|library entry routine \\(detach\\)|"
                                 "entry routine of .*, process detach)$");
  static const std::regex exit_function("^exit function [0-9]+ \\(process exit\\)$");
  // Names that fit neither pattern, winehost's own "FreeLibrary" and "process exit" among them,
  // pass through, so the function can be applied to both sides alike.
  if (std::regex_match(routine, detach)) return "FreeLibrary";
  if (std::regex_match(routine, exit_function)) return "process exit";
  return std::regex_replace(routine, element, "");
}

FaultOutcome wine_fault_outcome(const std::string& errors) {
  std::vector<std::string> lines = lines_of(errors);
  static const std::regex fault(
      "^winehost: (.*): module fault: (.*) at ((m\\+)?0x[0-9A-F]+) \\(exception 0x[0-9A-F]{8}\\)$");
  std::smatch match;
  // A fault counts only when its line is the sole output. With anything more on stderr the outcome
  // is "stopped: " and the first line, which compare_faults does not accept as a match.
  if (lines.size() == 1 && std::regex_match(lines[0], match, fault)) {
    const std::string routine = match.str(1) == "outside module code" ? "" : match.str(1);
    return {routine, match.str(2) + " at " + match.str(3)};
  }
  if (lines.empty()) return {"", "no fault"};
  return {"", "stopped: " + lines[0]};
}

namespace {

std::string described(const FaultOutcome& outcome) {
  return outcome.routine.empty() ? outcome.what : outcome.routine + ": " + outcome.what;
}

}  // namespace

size_t compare_faults(const std::vector<FaultRun>& runs, std::ostream& details, std::string& summary) {
  size_t differences = 0;
  for (const FaultRun& run : runs) {
    const FaultOutcome theirs = wine_fault_outcome(read_file(run.wine_errors));
    const FaultOutcome& ours = run.gaugehost;
    const std::string& kind_place = theirs.what;
    // Each case is meant to fault, so two sides that agree on "no fault" still differ, as does a
    // winehost that stopped for another reason.
    bool same = kind_place == ours.what && !kind_place.starts_with("stopped: ") && kind_place != "no fault";
    // Windows names an x87 exception at the x87 instruction that raised it,
    // which the processor records; the virtual machine's emulated x87 records
    // none (it reports 0), so there the kind alone is compared.
    const std::string unrecorded = " at 0x00000000";
    const bool x87_unplaced = kind_place.starts_with("x87 ") && kind_place.ends_with(unrecorded);
    // "x87 divide by zero at 0x00000000" gives "x87 divide by zero", which then matches "x87
    // divide by zero at m+0x1234" on gaugehost's side. The result is used only when x87_unplaced
    // holds, which ensures that the suffix is there to cut.
    const std::string kind = kind_place.substr(0, kind_place.size() - unrecorded.size());
    if (x87_unplaced && ours.what.starts_with(kind + " at ")) same = true;
    const bool both_name_a_routine = !ours.routine.empty() && !theirs.routine.empty();
    // Comes last, so that different routines overrule a match of the kind, the x87 one included.
    if (both_name_a_routine && plain_routine(ours.routine) != plain_routine(theirs.routine)) same = false;
    // Each case gets its line, whether it agrees or not; a differing one adds both raw messages
    // below.
    details << "judge: fault " << run.name << ": " << (same ? "" : "DIFFERENT: ") << "gaugehost " << described(ours)
            << ", Wine " << described(theirs)
            << (same && x87_unplaced ? " (no x87 instruction pointer in the virtual machine)" : "") << "\n";
    if (!same) {
      ++differences;
      details << "  gaugehost: " << run.gaugehost_message << "\n  Wine:      " << read_file(run.wine_errors);
    }
  }
  summary = "judge: faults: " + std::to_string(runs.size()) + " cases, " + std::to_string(differences) + " differences";
  return differences;
}

}  // namespace judge
