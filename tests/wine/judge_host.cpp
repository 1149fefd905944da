// judge_host: the native half of the Win32 judge (judge.sh drives it).
//
//   judge_host write-sessions MODULE FIRST_SEED COUNT ACTIONS OUT [--dlls-beside-gauge]
//       COUNT random sessions of ACTIONS actions for MODULE, seeds FIRST_SEED on
//   judge_host play-sessions MODULE SESSIONS BASE OUT [--dlls-beside-gauge]
//       gaugehost's transcripts of those sessions (BASE 0: the preferred base),
//       each to its unload; with the option, the DLLs the module needs are
//       loaded from its folder
//   judge_host play-wsprintf SEED COUNT OUT
//       gaugehost's wsprintfA results for the corpus made from SEED
//   judge_host wsprintf-cases
//       the number of cases of the wsprintfA corpus the judge runs
//   judge_host play-printf SEED COUNT OUT
//       gaugehost's msvcrt printf results for the corpus made from SEED
//   judge_host printf-cases
//       the number of cases of the printf corpus the judge runs
//   judge_host describe-printf SEED INDEX
//       case INDEX of the printf corpus made from SEED, as a call
//   judge_host play-faults CASES OUT_DIR
//       for each line "NAME MODULE SCENARIO DLLS" of CASES (DLLS 1: the DLLs
//       the module needs loaded from its folder), how gaugehost stops:
//       OUT_DIR/NAME.outcome (the outcome, then the routine it names, on a
//       line each) and its own line in OUT_DIR/NAME.message
//   judge_host compare-sessions MODULE REPLAY_DIR GAUGEHOST_BIN WINEHOST_EXE
//                               (preferred|moved SESSIONS GAUGEHOST WINE WINE_ERR)...
//   judge_host compare-wsprintf SEED GAUGEHOST WINE
//       (the corpus's cases from SEED: wsprintf-cases of them)
//   judge_host compare-printf SEED GAUGEHOST WINE
//       (the corpus's cases from SEED: printf-cases of them)
//   judge_host compare-calls EXPORTS EXPORTS_TRACED
//                            (NAME GAUGEHOST GAUGEHOST_STATUS WINE_TRACE WINE_STATUS)...
//       (winehost exports without and with Wine's call trace, then for each
//       fixture gaugehost's run --calls and Wine's trace of run --mark-calls)
//   judge_host compare-faults CASES GAUGEHOST_DIR WINE_DIR
//       print the first difference on stderr and the summary line on stdout;
//       exit status 1 when anything differs
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "compare.h"
#include "gauge/names.h"
#include "gaugehost_side.h"
#include "generate/printf_cases.h"
#include "generate/wsprintf_cases.h"

namespace {

using judge::read_file;

std::ofstream output(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  if (!out) throw std::runtime_error(path + ": cannot write");
  return out;
}

uint64_t number(const std::string& text) {
  auto value = gaugehost::parse_word(text);
  if (!value) throw std::runtime_error("not a number: " + text);
  return *value;
}

struct FaultCase {
  std::string name, module, scenario;
  bool dlls_beside_gauge = false;
};

std::vector<FaultCase> fault_cases(const std::string& path) {
  std::vector<FaultCase> cases;
  std::istringstream in(read_file(path));
  for (FaultCase c; in >> c.name >> c.module >> c.scenario >> c.dlls_beside_gauge;) cases.push_back(c);
  if (!in.eof()) throw std::runtime_error(path + ": not a list of NAME MODULE SCENARIO DLLS lines");
  return cases;
}

// Takes a trailing --dlls-beside-gauge off the arguments: whether it was there.
bool dlls_beside_gauge(std::vector<std::string>& a) {
  if (a.empty() || a.back() != "--dlls-beside-gauge") return false;
  a.pop_back();
  return true;
}

int finish(size_t differences, const std::string& summary) {
  std::cout << summary << "\n";
  return differences ? 1 : 0;
}

int run(std::vector<std::string> a) {
  const std::string command = a.empty() ? "" : a[0];
  const bool dlls = (command == "write-sessions" || command == "play-sessions") && dlls_beside_gauge(a);
  if (command == "write-sessions" && a.size() == 6) {
    gaugehost::generate::PanelFacts panel = judge::panel_facts(a[1], dlls);
    std::ofstream out = output(a[5]);
    uint64_t first = number(a[2]);
    for (uint64_t seed = first; seed < first + number(a[3]); ++seed)
      out << gaugehost::generate::random_session(panel, seed, number(a[4]));
    return 0;
  }
  if (command == "play-sessions" && a.size() == 5) {
    std::ofstream out = output(a[4]);
    judge::play_sessions(a[1], read_file(a[2]), uint32_t(number(a[3])), dlls, out);
    return 0;
  }
  if (command == "play-wsprintf" && a.size() == 4) {
    std::ofstream out = output(a[3]);
    judge::play_wsprintf(number(a[1]), number(a[2]), out);
    return 0;
  }
  if (command == "play-printf" && a.size() == 4) {
    std::ofstream out = output(a[3]);
    judge::play_printf(number(a[1]), number(a[2]), out);
    return 0;
  }
  if (command == "describe-printf" && a.size() == 3) {
    std::cout << gaugehost::generate::describe_printf_case(gaugehost::generate::printf_case(number(a[1]), number(a[2])))
              << "\n";
    return 0;
  }
  if (command == "printf-cases" && a.size() == 1) {
    std::cout << gaugehost::generate::kPrintfCorpusSize << "\n";
    return 0;
  }
  if (command == "wsprintf-cases" && a.size() == 1) {
    std::cout << gaugehost::generate::kWsprintfCorpusSize << "\n";
    return 0;
  }
  if (command == "play-faults" && a.size() == 3) {
    for (const FaultCase& c : fault_cases(a[1])) {
      std::string message;
      judge::FaultOutcome outcome = judge::fault_outcome(c.module, read_file(c.scenario), c.dlls_beside_gauge, message);
      output(a[2] + "/" + c.name + ".outcome") << outcome.what << "\n" << outcome.routine << "\n";
      output(a[2] + "/" + c.name + ".message") << message << "\n";
    }
    return 0;
  }
  std::string summary;
  if (command == "compare-sessions" && a.size() >= 10 && (a.size() - 5) % 5 == 0) {
    std::vector<judge::SessionRun> runs;
    for (size_t i = 5; i < a.size(); i += 5)
      runs.push_back({a[i + 1], a[i + 2], a[i + 3], a[i + 4], a[i] == "moved"});
    return finish(judge::compare_sessions(a[1], runs, {a[2], a[3], a[4]}, std::cerr, summary), summary);
  }
  if (command == "compare-wsprintf" && a.size() == 4)
    return finish(
        judge::compare_wsprintf(number(a[1]), gaugehost::generate::kWsprintfCorpusSize, a[2], a[3], std::cerr, summary),
        summary);
  if (command == "compare-printf" && a.size() == 4)
    return finish(
        judge::compare_printf(number(a[1]), gaugehost::generate::kPrintfCorpusSize, a[2], a[3], std::cerr, summary),
        summary);
  if (command == "compare-calls" && a.size() >= 8 && (a.size() - 3) % 5 == 0) {
    const judge::TracedExports exports(a[1], a[2]);
    std::vector<judge::CallRun> runs;
    for (size_t i = 3; i < a.size(); i += 5) runs.push_back({a[i], a[i + 1], a[i + 2], a[i + 3], a[i + 4]});
    return finish(judge::compare_calls(runs, exports, std::cerr, summary), summary);
  }
  if (command == "compare-faults" && a.size() == 4) {
    std::vector<judge::FaultRun> runs;
    for (const FaultCase& c : fault_cases(a[1])) {
      std::istringstream outcome(read_file(a[2] + "/" + c.name + ".outcome"));
      judge::FaultOutcome ours;
      if (!std::getline(outcome, ours.what) || !std::getline(outcome, ours.routine))
        throw std::runtime_error(a[2] + "/" + c.name + ".outcome: not an outcome and a routine");
      std::string message = read_file(a[2] + "/" + c.name + ".message");
      runs.push_back({c.name, ours, message.substr(0, message.find('\n')), a[3] + "/fault-" + c.name + ".err"});
    }
    return finish(judge::compare_faults(runs, std::cerr, summary), summary);
  }
  std::cerr << "usage: see the head of tests/wine/judge_host.cpp\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "judge_host: " << e.what() << "\n";
    return 2;
  }
}
