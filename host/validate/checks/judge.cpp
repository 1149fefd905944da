// judge (--judge): the random sessions played under Wine in the virtual
// machine (scripts/wine-vm.sh) by winehost, and compared, transcript for
// transcript and to each session's end, with gaugehost's.
//
// winehost ends at a session's first fault, as a Windows process does, so a
// file of sessions is cut after every session in which gaugehost faulted:
// each piece is one run of winehost in the machine, and the sessions after
// a fault both hosts share are played and compared too.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "gauge/gauge.h"
#include "gauge/names.h"
#include "generate/random_session.h"
#include "image/printable.h"
#include "machine/worker_memory.h"
#include "play/worker.h"
#include "validate/checks.h"
#include "validate/judge_files.h"
#include "validate/session.h"
#include "windows/process.h"

namespace gaugehost::validate {

namespace {

bool exists(const std::string& path) {
  struct stat info{};
  return stat(path.c_str(), &info) == 0;
}

// A file's text without carriage returns; nullopt when it cannot be read.
std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  std::string out;
  for (char c : text.str())
    if (c != '\r') out += c;
  return out;
}

bool write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  return bool(out);
}

std::string quoted(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The first line of a command's output.
std::string first_line(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  char line[4096] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  std::string text = got ? line : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Sessions of a file of many, by seed.
std::map<uint64_t, std::string> by_seed(const std::string& text) {
  std::map<uint64_t, std::string> sessions;
  for (const std::string& s : generate::split_sessions(text))
    if (auto seed = generate::session_seed(s.substr(0, s.find('\n')))) sessions[*seed] = s.substr(s.find('\n') + 1);
  return sessions;
}

// One run of winehost in the machine: a piece of one side's sessions, which
// ends with the one session of it in which gaugehost faulted, if any.
struct Piece {
  std::string name;               // "preferred-3": its files in and out are named after it
  bool moved = false;
  std::vector<uint64_t> seeds;
  std::string sessions;           // the scenario file's text
  std::map<uint64_t, std::string> ours;  // gaugehost's transcript of each, ending "! PROBLEM\n" at a fault
  bool ends_in_fault = false;
};

}  // namespace

Verdict check_judge(const Context& context) {
  if (!context.moved) return failed("no base to move the module to: its image leaves no room beside the host's areas");
  const std::string& gaugehost = context.options->gaugehost;
  // The kit's judge, found from gaugehost's own folder (validate/judge_files.h).
  const JudgeFiles files = judge_files(gaugehost, context.options->winehost);
  const std::string &winehost = files.winehost, &script = files.script;
  if (!exists(winehost))
    return failed("no winehost.exe at " + winehost +
                  (context.options->winehost.empty() ? ", where the kit keeps it beside gaugehost: install the kit "
                                                       "again, or name one with --winehost"
                                                     : ""));
  if (!exists(script))
    return failed("no wine-vm.sh, the judge's virtual machine, at " + script +
                  ", where the kit keeps it beside gaugehost: install the kit again");
  // The image's folder, as the script names it; what building it takes, as the script says.
  const std::string image = first_line(quoted(script) + " where");
  if (image.empty()) return failed("cannot run " + script + ", the judge's virtual machine: it names no image");
  if (!exists(image + "/root.img")) {
    Verdict v = failed("the Win32 judge's virtual machine image is not built yet: run " + quoted(script) +
                       " image once, as root, to build it: " + first_line(quoted(script) + " plan"));
    v.details = {"winehost: " + winehost, "virtual machine: " + script};
    return v;
  }

  // The folders: what the machine reads, what it writes, gaugehost's side.
  mkdir(context.replay_dir.c_str(), 0755);
  const std::string work = context.replay_dir + "/judge";
  const std::string in = work + "/in", out = work + "/out";
  mkdir(work.c_str(), 0755);
  mkdir(in.c_str(), 0755);
  mkdir(out.c_str(), 0755);
  const std::string name = context.module_path.substr(context.module_path.find_last_of('/') + 1);
  auto copy = [](const std::string& from, const std::string& to) {
    std::ifstream src(from, std::ios::binary);
    std::ofstream dst(to, std::ios::binary);
    dst << src.rdbuf();
    return bool(src) && bool(dst);
  };
  if (!copy(winehost, in + "/winehost.exe") || !copy(context.module_path, in + "/" + name))
    return failed("cannot copy winehost.exe and the module into " + in);
  if (exists(context.module_path + ".json") && !copy(context.module_path + ".json", in + "/" + name + ".json"))
    return failed("cannot copy the module's declaration into " + in);
  // The DLLs beside the gauge go beside it in the machine too, where
  // Windows' search order finds them: those it needs and those they need.
  if (context.load.dlls_beside_gauge) {
    std::string folder = std::filesystem::path(context.module_path).parent_path().string();
    if (folder.empty()) folder = ".";
    std::vector<std::string> wanted, copied;
    try {
      wanted = windows::Process::foreign_dlls(parse_pe(read_file(context.module_path)));
      while (!wanted.empty()) {
        const std::string dll = wanted.back();
        wanted.pop_back();
        if (std::find(copied.begin(), copied.end(), windows::module_key(dll)) != copied.end()) continue;
        if (dll.find_first_of("/\\:") != std::string::npos || !copy(folder + "/" + dll, in + "/" + dll))
          return failed("cannot copy " + printable(dll) + " from beside the gauge into " + in);
        copied.push_back(windows::module_key(dll));
        for (const std::string& more : windows::Process::foreign_dlls(parse_pe(read_file(folder + "/" + dll))))
          wanted.push_back(more);
      }
    } catch (const std::exception& e) {
      return failed(std::string("cannot read the DLLs beside the gauge: ") + printable(e.what()));
    }
  }

  // gaugehost's side, in a worker: the sessions and their transcripts,
  // written as pieces (gaugehost.txt holds each piece's name, side and
  // whether it ends in a fault, then its transcripts follow in files).
  const size_t count = sessions_at(context.options->level);
  std::ostringstream worker_err;
  const int status = run_in_worker(
      context.file,
      WorkerLimits{.resident_bytes = worker_memory::resident_cap,
                   .address_space_bytes = worker_memory::two_modules_address_space_cap,
                   .die_at = "",
                   .time_limit = std::chrono::hours(1)},  // the check's hour, as the machine's run has
      [&] {
        std::unique_ptr<Gauge> gauges[2] = {open_at(context, context.base), open_at(context, *context.moved)};
        generate::PanelFacts facts;
        try {
          facts = panel_facts(*gauges[0]);
        } catch (const std::exception&) {
          return 1;
        }
        std::string list;
        size_t pieces[2] = {0, 0};
        std::string sessions[2], ours[2];
        auto flush = [&](bool moved, bool fault) {
          if (sessions[moved].empty()) return true;
          const std::string piece = std::string(moved ? "moved-" : "preferred-") + std::to_string(pieces[moved]++);
          list += piece + " " + (moved ? "1" : "0") + " " + (fault ? "1" : "0") + "\n";
          const bool written = write_text(in + "/" + piece + ".sessions", sessions[moved]) &&
                               write_text(work + "/" + piece + ".gaugehost", ours[moved]);
          sessions[moved].clear();
          ours[moved].clear();
          return written;
        };
        for (size_t i = 0; i < count; ++i) {
          const std::string session = generate::random_session(facts, context.options->seed + i, kActions);
          const bool moved = i % 2 == 1;
          sessions[moved] += session;
          // To the unload, as winehost plays it (module_deinit, FreeLibrary).
          Played p = play(*gauges[moved], session, true);
          ours[moved] += session.substr(0, session.find('\n') + 1) + p.transcript;
          if (!p.ok) ours[moved] += "! " + p.problem + "\n";
          if (!p.ok && !flush(moved, true)) return 1;
        }
        return flush(false, false) && flush(true, false) && write_text(work + "/pieces.txt", list) ? 0 : 1;
      },
      worker_err);
  if (status != 0)
    return failed("gaugehost's side of the judge failed: " + (worker_err.str().empty() ? std::string("no transcripts")
                                                                                        : printable(worker_err.str())));
  const std::optional<std::string> list = read_text(work + "/pieces.txt");
  if (!list) return failed("gaugehost's side of the judge wrote no list of its pieces");
  std::vector<Piece> pieces;
  std::string run = "wineserver -p\n";
  {
    std::istringstream lines(*list);
    std::string piece_name;
    int moved = 0, fault = 0;
    while (lines >> piece_name >> moved >> fault) {
      Piece p;
      p.name = piece_name;
      p.moved = moved;
      p.ends_in_fault = fault;
      const std::optional<std::string> sessions = read_text(in + "/" + p.name + ".sessions");
      const std::optional<std::string> ours = read_text(work + "/" + p.name + ".gaugehost");
      if (!sessions || !ours) return failed("cannot read gaugehost's side of the judge (" + p.name + ")");
      p.sessions = *sessions;
      p.ours = by_seed(*ours);
      for (const std::string& s : generate::split_sessions(p.sessions))
        p.seeds.push_back(*generate::session_seed(s.substr(0, s.find('\n'))));
      run += "wine winehost.exe sessions " + name + " " + p.name + ".sessions" + (p.moved ? " --relocate" : "") +
             " >\"$OUT/" + p.name + ".txt\" 2>\"$OUT/" + p.name + ".err\"; echo $? >\"$OUT/" + p.name + ".status\"\n";
      pieces.push_back(p);
    }
  }
  if (!write_text(in + "/run.sh", run)) return failed("cannot write " + in + "/run.sh");
  const auto started = std::chrono::steady_clock::now();
  const std::string command = quoted(script) + " run " + quoted(in) + " " + quoted(out) + " 3600 >" +
                              quoted(work + "/vm.log") + " 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::string log = read_text(work + "/vm.log").value_or("");
    while (!log.empty() && log.back() == '\n') log.pop_back();
    return failed("the virtual machine did not run the sessions: " +
                  printable(log.substr(log.find_last_of('\n') + 1)) + " (" + work + "/vm.log)");
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // Compare every session to its end. In a piece that ends in a fault
  // gaugehost's last transcript ends with "! " and why, and winehost must
  // have stopped in that session, after the same transcript.
  size_t compared = 0, faults = 0;
  for (const Piece& piece : pieces) {
    const std::optional<std::string> wine_text = read_text(out + "/" + piece.name + ".txt");
    const std::optional<std::string> wine_status = read_text(out + "/" + piece.name + ".status");
    const std::string wine_err = read_text(out + "/" + piece.name + ".err").value_or("");
    if (!wine_text || !wine_status)
      return failed("the virtual machine wrote no answer for " + piece.name + " (" + out + ")");
    const std::map<uint64_t, std::string> wine = by_seed(*wine_text);
    for (size_t k = 0; k < piece.seeds.size(); ++k) {
      const uint64_t seed = piece.seeds[k];
      const bool last = k + 1 == piece.seeds.size();
      const bool faulted = last && piece.ends_in_fault;
      std::string ours = piece.ours.count(seed) ? piece.ours.at(seed) : "";
      if (faulted) ours = ours.substr(0, ours.rfind("! ", 0) == 0 ? 0 : ours.find("\n! ") + 1);
      const auto found = wine.find(seed);
      const std::string theirs = found == wine.end() ? "" : found->second;
      const bool wine_stopped = last && *wine_status != "0\n";
      if (found != wine.end() && theirs == ours && faulted == wine_stopped) {
        ++compared;
        faults += faulted;
        continue;
      }
      // The first line that differs.
      std::istringstream a(ours), b(theirs);
      std::string la, lb;
      while (true) {
        const bool ga = bool(std::getline(a, la)), gb = bool(std::getline(b, lb));
        if (!ga) la = faulted ? "(stopped: a fault)" : "(the end)";
        if (!gb)
          lb = found == wine.end() ? "(not played)"
               : wine_stopped      ? "(stopped: " + printable(wine_err.substr(0, wine_err.find('\n'))) + ")"
                                   : "(the end)";
        if (la != lb || !ga || !gb) break;
      }
      Verdict v = failed("session " + std::to_string(seed) + (piece.moved ? " moved" : "") + ": gaugehost shows \"" +
                         printable(la) + "\", Wine \"" + printable(lb) + "\"");
      v.seed = seed;
      std::string session;
      for (const std::string& s : generate::split_sessions(piece.sessions))
        if (generate::session_seed(s.substr(0, s.find('\n'))) == seed) session = s;
      const std::string file = write_replay(context, "judge-session-" + std::to_string(seed),
                                            {session.substr(2, session.find('\n') - 2)}, scenario_lines(session));
      std::string settings;
      for (const auto& [option, value] : context.options->load_settings)
        settings += " " + option + (value.empty() ? "" : " " + quoted(value));
      v.details.push_back("in gaugehost: " + quoted(gaugehost) + " run " + quoted(context.module_path) + " " +
                          quoted(file) + " --transcript" + settings +
                          (piece.moved ? " --base " + hex(*context.moved) : ""));
      v.details.push_back("under Wine:   " + quoted(script) + " replay " + quoted(winehost) + " " +
                          quoted(context.module_path) + " " + quoted(file) + (piece.moved ? " --relocate" : ""));
      v.figures["compared"] = compared;
      return v;
    }
  }
  Verdict v;
  v.figures["sessions"] = count;
  v.figures["compared"] = compared;
  v.figures["sessions_ending_in_a_fault"] = faults;
  v.figures["winehost_runs"] = pieces.size();
  v.figures["virtual_machine_seconds"] = std::round(seconds * 10) / 10;
  v.why = std::to_string(compared) + " sessions the same under Wine to their ends (" + std::to_string(faults) +
          " ending in the same fault); the machine took " + std::to_string(int(seconds)) + " s";
  if (compared != count)
    return failed("compared " + std::to_string(compared) + " of " + std::to_string(count) + " sessions");
  return v;
}

}  // namespace gaugehost::validate
