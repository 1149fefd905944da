#include "compare.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "generate/printf_cases.h"
#include "generate/random_session.h"
#include "generate/wsprintf_cases.h"
#include "model/panel_model.h"

namespace judge {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot read");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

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
  std::vector<std::string>* current = nullptr;
  for (const std::string& line : lines) {
    if (auto seed = gaugehost::generate::session_seed(line)) current = &sessions[*seed];
    if (current) current->push_back(line);
  }
  return sessions;
}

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
      if (differences++ > 0) continue;
      size_t at = 0;
      while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
      std::string scenario_file = replay.dir + "/" + name + "-" + std::to_string(seed) + ".scenario";
      std::ofstream(scenario_file) << [&] {
        std::string text;
        for (const std::string& line : scenario) text += line + "\n";
        return text;
      }();
      details << "judge: " << name << ": session " << seed << (run.relocated ? " (relocated)" : " (preferred base)")
              << " differs at transcript line " << at + 1 << "\n"
              << "  gaugehost: " << quoted(at < a.size() ? a[at] : "") << "\n"
              << "  Wine:      " << quoted(at < b.size() ? b[at] : "") << "\n";
      if (at >= b.size() && !run.wine_errors.empty())
        details << "  winehost stopped there: " << read_file(run.wine_errors);
      details << "  replay:    " << replay.gaugehost << " run " << module << " " << scenario_file << " --transcript";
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
  auto report = [&](const std::string& what, const std::string& ours_line, const std::string& theirs_line,
                    std::optional<size_t> index) {
    if (differences++ > 0) return;
    details << "judge: " << title << ": " << what << " (seed " << seed << ")\n";
    if (index) details << "  the case:  " << describe(*index) << "\n";
    details << "  gaugehost: " << quoted(ours_line) << "\n  Wine:      " << quoted(theirs_line) << "\n";
  };
  for (size_t i = 0; i < count; ++i) {
    const std::string ours_line = i < ours.size() ? ours[i] : "", theirs_line = i < theirs.size() ? theirs[i] : "";
    const std::string prefix = "case " + std::to_string(i) + ": ";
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

std::string plain_routine(const std::string& routine) {
  static const std::regex element(" \\((StaticImageElement|StringElement|IconElement) at -?[0-9]+,-?[0-9]+\\)");
  return std::regex_replace(routine, element, "");
}

FaultOutcome wine_fault_outcome(const std::string& errors) {
  std::vector<std::string> lines = lines_of(errors);
  static const std::regex fault(
      "^winehost: (.*): module fault: (.*) at ((m\\+)?0x[0-9A-F]+) \\(exception 0x[0-9A-F]{8}\\)$");
  std::smatch match;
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
    bool same = kind_place == ours.what && !kind_place.starts_with("stopped: ") && kind_place != "no fault";
    // Windows names an x87 exception at the x87 instruction that raised it,
    // which the processor records; the virtual machine's emulated x87 records
    // none (it reports 0), so there the kind alone is compared.
    const std::string unrecorded = " at 0x00000000";
    const bool x87_unplaced = kind_place.starts_with("x87 ") && kind_place.ends_with(unrecorded);
    const std::string kind = kind_place.substr(0, kind_place.size() - unrecorded.size());
    if (x87_unplaced && ours.what.starts_with(kind + " at ")) same = true;
    const bool both_name_a_routine = !ours.routine.empty() && !theirs.routine.empty();
    if (both_name_a_routine && plain_routine(ours.routine) != plain_routine(theirs.routine)) same = false;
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
