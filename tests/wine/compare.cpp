#include "compare.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "model/panel_model.h"
#include "model/random_session.h"
#include "model/wsprintf_cases.h"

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
    if (auto seed = gaugehost::model::session_seed(line)) current = &sessions[*seed];
    if (current) current->push_back(line);
  }
  return sessions;
}

std::string quoted(const std::string& line) { return line.empty() ? "(nothing: the transcript ends here)" : "\"" + line + "\""; }

}  // namespace

size_t compare_sessions(const std::string& module, const std::vector<SessionRun>& runs, const Replay& replay,
                        std::ostream& details, std::string& summary) {
  const std::string name = module.substr(module.find_last_of('/') + 1, module.size() - module.find_last_of('/') - 5);
  size_t sessions = 0, actions = 0, differences = 0;
  for (const SessionRun& run : runs) {
    auto scenarios = by_session(lines_of(read_file(run.sessions)));
    auto ours = by_session(lines_of(read_file(run.gaugehost)));
    auto theirs = by_session(lines_of(read_file(run.wine)));
    for (const auto& [seed, scenario] : scenarios) {
      ++sessions;
      const std::vector<std::string>& a = ours[seed];
      const std::vector<std::string>& b = theirs[seed];
      for (const std::string& line : scenario) actions += gaugehost::model::is_action(gaugehost::model::split_words(line));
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

size_t compare_wsprintf(uint64_t seed, const std::string& gaugehost, const std::string& wine, std::ostream& details,
                        std::string& summary) {
  std::vector<std::string> ours = lines_of(read_file(gaugehost)), theirs = lines_of(read_file(wine));
  size_t differences = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    const std::string theirs_line = i < theirs.size() ? theirs[i] : "";
    if (ours[i] == theirs_line) continue;
    if (differences++ > 0) continue;
    details << "judge: wsprintfA: case " << i << " (seed " << seed << ") differs\n"
            << "  the case:  " << gaugehost::model::describe_wsprintf_case(gaugehost::model::wsprintf_case(seed, i))
            << "\n  gaugehost: " << quoted(ours[i]) << "\n  Wine:      " << quoted(theirs_line) << "\n";
  }
  summary = "judge: wsprintfA: " + std::to_string(ours.size()) + " cases, " + std::to_string(differences) + " differences";
  return differences;
}

std::string wine_fault_outcome(const std::string& errors) {
  std::vector<std::string> lines = lines_of(errors);
  static const std::regex fault("^winehost: .*: module fault: (.*) at ((m\\+)?0x[0-9A-F]+) \\(exception 0x[0-9A-F]{8}\\)$");
  std::smatch match;
  if (lines.size() == 1 && std::regex_match(lines[0], match, fault)) return match.str(1) + " at " + match.str(2);
  if (lines.empty()) return "no fault";
  return "stopped: " + lines[0];
}

size_t compare_faults(const std::vector<FaultRun>& runs, std::ostream& details, std::string& summary) {
  size_t differences = 0;
  for (const FaultRun& run : runs) {
    std::string theirs = wine_fault_outcome(read_file(run.wine_errors));
    bool same = theirs == run.gaugehost_outcome && theirs.rfind("stopped: ", 0) != 0 && theirs != "no fault";
    // Windows names an x87 exception at the x87 instruction that raised it,
    // which the processor records; the virtual machine's emulated x87 records
    // none (it reports 0), so there the kind alone is compared.
    const std::string unrecorded = " at 0x00000000";
    const bool x87_unplaced = theirs.starts_with("x87 ") && theirs.ends_with(unrecorded);
    const std::string kind = theirs.substr(0, theirs.size() - unrecorded.size());
    if (x87_unplaced && run.gaugehost_outcome.starts_with(kind + " at ")) same = true;
    details << "judge: fault " << run.name << ": " << (same ? "" : "DIFFERENT: ") << "gaugehost " << run.gaugehost_outcome
            << ", Wine " << theirs << (same && x87_unplaced ? " (no x87 instruction pointer in the virtual machine)" : "")
            << "\n";
    if (!same) {
      ++differences;
      details << "  gaugehost: " << run.gaugehost_message << "\n  Wine:      " << read_file(run.wine_errors);
    }
  }
  summary = "judge: faults: " + std::to_string(runs.size()) + " cases, " + std::to_string(differences) + " differences";
  return differences;
}

}  // namespace judge
