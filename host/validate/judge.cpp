/*
 * Plays the same random sessions under gaugehost and under Wine in a virtual machine, and compares
 * the transcripts. The work goes through files in the replay folder's "judge" folder: a worker
 * writes the sessions and gaugehost's transcripts, the machine reads "in" and writes "out", and
 * the comparison matches the two by seed. Each step needs the files of the one before, so a step
 * that fails ends the check with its reason. The first session that differs is saved as a scenario
 * with commands to replay it on both sides.
 */
#include "validate/judge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "play/worker.h"
#include "machine/worker_memory.h"
#include "gauge/gauge.h"
#include "gauge/names.h"
#include "generate/random_session.h"
#include "image/printable.h"
#include "model/panel_model.h"
#include "validate/child.h"
#include "validate/session.h"

namespace gaugehost::validate {

namespace {

bool exists(const std::string& path) {
  struct stat info{};
  return stat(path.c_str(), &info) == 0;
}

// Carriage returns are dropped so that line endings cannot make two transcripts differ. A file
// that cannot be read gives an empty text.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  std::string out;
  for (char c : s)
    if (c != '\r') out += c;
  return out;
}

bool write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  return bool(out);
}

// A quote inside single quotes has to close them, add an escaped quote and open them again: it's
// becomes 'it'\''s'.
std::string quoted(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string folder_of(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// The first line of a command's output.
std::string first_line(const std::string& command) {
  // Reads at most 255 characters and ignores the command's exit status; a command that prints
  // nothing gives an empty string, which the caller takes as failure.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  std::string text = got ? line : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Sessions of a file of many, by seed.
std::map<uint64_t, std::string> by_seed(const std::string& text) {
  // The marker line supplies the key and is cut from the text. The map is ordered by seed, and
  // seeds rise in the order of play, so its last entry is the last session Wine reached; the
  // comparison relies on that.
  std::map<uint64_t, std::string> sessions;
  for (const std::string& s : generate::split_sessions(text))
    if (auto seed = generate::session_seed(s.substr(0, s.find('\n')))) sessions[*seed] = s.substr(s.find('\n') + 1);
  return sessions;
}

}  // namespace

Verdict check_judge(const Context& context) {
  const std::string& gaugehost = context.options->gaugehost;
  // In a build tree gaugehost is build/host/cli/gaugehost, winehost.exe
  // build/cross/host/winehost/winehost.exe, the scripts are the source tree's.
  const std::string build = folder_of(folder_of(folder_of(gaugehost)));
  const std::string winehost =
      !context.options->winehost.empty() ? context.options->winehost : build + "/cross/host/winehost/winehost.exe";
  const std::string script = std::string(GAUGEHOST_SOURCE_DIR) + "/scripts/wine-vm.sh";
  if (!exists(winehost))
    return failed("no winehost.exe at " + winehost + ": build it with the tests (cmake -DBUILD_TESTING=ON, target modules) or name it with --winehost");
  if (!exists(script)) return failed("no " + script + ": --judge runs from a source tree's build");
  // The image's folder, named as the script names it.
  const char* cache_env = std::getenv("ZARN_WINE_VM_CACHE");
  // A variable that is set but empty counts as unset.
  const std::string cache = cache_env && *cache_env ? cache_env : "/var/cache/zarn-wine-vm";
  // The key is the first 16 hex digits of a SHA-256 over the script's marked image section.
  // Editing that section changes the key, so an image built from other lines is not found and has
  // to be built again.
  const std::string key =
      first_line("sed -n '/^# image: begin/,/^# image: end/p' " + quoted(script) + " | sha256sum | cut -c1-16");
  if (key.empty() || !exists(cache + "/" + key + "/root.img"))
    return failed("the Win32 judge's virtual machine image is not built: build it once with " + script +
                  " image (as root, 5-15 minutes; it is cached in " + cache + ")");

  // The folders: what the machine reads, what it writes, gaugehost's side.
  mkdir(context.replay_dir.c_str(), 0755);
  const std::string work = context.replay_dir + "/judge";
  const std::string in = work + "/in", out = work + "/out";
  // mkdir makes one level at a time, so parents come first. Its result is ignored because the
  // folders may already exist; a missing one shows when the files are copied.
  mkdir(work.c_str(), 0755);
  mkdir(in.c_str(), 0755);
  mkdir(out.c_str(), 0755);
  const std::string name = context.module_path.substr(context.module_path.find_last_of('/') + 1);
  // An empty source also counts as a failure, since inserting no characters sets the output
  // stream's fail bit.
  auto copy = [](const std::string& from, const std::string& to) {
    std::ifstream src(from, std::ios::binary);
    std::ofstream dst(to, std::ios::binary);
    dst << src.rdbuf();
    return bool(src) && bool(dst);
  };
  if (!copy(winehost, in + "/winehost.exe") || !copy(context.module_path, in + "/" + name))
    return failed("cannot copy winehost.exe and the module into " + in);
  // The declaration is optional; it keeps its place as the module's name plus ".json" beside the
  // copy.
  if (exists(context.module_path + ".json")) copy(context.module_path + ".json", in + "/" + name + ".json");

  // gaugehost's side, in a worker: the sessions, and their transcripts.
  const size_t count = sessions_at(context.options->level);
  std::ostringstream worker_err;
  // The body hands back only a status, so the sessions and transcripts leave the worker as files.
  // Both gauges are open at once, hence the address space limit for two modules.
  const int status = run_in_worker(
      context.file, WorkerLimits{worker_memory::resident_cap, worker_memory::two_modules_address_space_cap, ""},
      [&] {
        Gauge::Options options{context.load, {}};
        std::unique_ptr<Gauge> preferred = Gauge::open(context.file, options);
        options.base = moved_base(context);
        std::unique_ptr<Gauge> moved = Gauge::open(context.file, options);
        generate::PanelFacts facts;
        try {
          facts = panel_facts(*preferred);
        } catch (const std::exception&) {
          return 1;
        }
        std::string sessions[2], ours[2];
        for (size_t i = 0; i < count; ++i) {
          const std::string session = generate::random_session(facts, context.options->seed + i, kActions);
          // Sessions alternate between the bases: with seed 100 and four sessions, 100 and 102
          // play at the preferred base, 101 and 103 at the moved one.
          const bool at_moved = i % 2 == 1;
          sessions[at_moved] += session;
          Played p = play(at_moved ? *moved : *preferred, session, true);
          // The session's marker line goes ahead of its transcript, so that the text can be split
          // and matched by seed later.
          ours[at_moved] += session.substr(0, session.find('\n') + 1) + p.transcript;
          if (!p.ok) ours[at_moved] += "! " + p.problem + "\n";
        }
        const bool written = write_text(in + "/sessions-preferred.txt", sessions[0]) &&
                             write_text(in + "/sessions-moved.txt", sessions[1]) &&
                             write_text(work + "/gaugehost-preferred.txt", ours[0]) &&
                             write_text(work + "/gaugehost-moved.txt", ours[1]);
        return written ? 0 : 1;
      },
      worker_err);
  if (status != 0)
    return failed("gaugehost's side of the judge failed: " + (worker_err.str().empty() ? std::string("no transcripts")
                                                                                        : printable(worker_err.str())));
  // Each side leaves its output, its errors and its exit status in files. The status is recorded
  // by echo after a semicolon, so a fault on the first side does not keep the second from running.
  // "wineserver -p" keeps the server alive between the two.
  const std::string run = "wineserver -p\n"
                          "wine winehost.exe sessions " + name + " sessions-preferred.txt >\"$OUT/preferred.txt\" 2>\"$OUT/preferred.err\"; echo $? >\"$OUT/preferred.status\"\n"
                          "wine winehost.exe sessions " + name + " sessions-moved.txt --relocate >\"$OUT/moved.txt\" 2>\"$OUT/moved.err\"; echo $? >\"$OUT/moved.status\"\n";
  if (!write_text(in + "/run.sh", run)) return failed("cannot write " + in + "/run.sh");
  const auto started = std::chrono::steady_clock::now();
  const std::string command = quoted(script) + " run " + quoted(in) + " " + quoted(out) + " 3600 >" +
                              quoted(work + "/vm.log") + " 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::string log = read_text(work + "/vm.log");
    while (!log.empty() && log.back() == '\n') log.pop_back();
    // With the trailing newlines gone, what follows the last newline is the log's last line; a log
    // of one line is taken whole, as npos + 1 is 0.
    return failed("the virtual machine did not run the sessions: " +
                  printable(log.substr(log.find_last_of('\n') + 1)) + " (" + work + "/vm.log)");
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // Compare, session by session. winehost stops at a session's first fault,
  // where gaugehost's transcript ends with "! " and why; sessions after it
  // are not played under Wine.
  size_t compared = 0, unplayed = 0;
  for (const char* side : {"preferred", "moved"}) {
    const bool at_moved = std::string(side) == "moved";
    const std::string ours_text = read_text(work + "/gaugehost-" + side + ".txt");
    const std::map<uint64_t, std::string> wine = by_seed(read_text(out + "/" + side + ".txt"));
    const std::string wine_status = read_text(out + "/" + side + ".status");
    // Kept for each side on its own, since the two sides are separate runs of winehost. If a side
    // has sessions 100, 102 and 104 and both programs fault in 102, two are compared and one is
    // counted as unplayed.
    bool stopped = false;
    for (const std::string& session : generate::split_sessions(ours_text)) {
      const uint64_t seed = *generate::session_seed(session.substr(0, session.find('\n')));
      if (stopped) {
        ++unplayed;
        continue;
      }
      std::string ours = session.substr(session.find('\n') + 1);
      const size_t stop = ours.find("\n! ");
      const bool faulted = ours.rfind("! ", 0) == 0 || stop != std::string::npos;
      // Cuts the fault line off, because only the lines before it and the fact of stopping are
      // compared, not its wording. "a\nb\n! why\n" becomes "a\nb\n"; a transcript that opens with
      // "! " becomes empty.
      if (faulted) ours = ours.substr(0, ours.rfind("! ", 0) == 0 ? 0 : stop + 1);
      const auto found = wine.find(seed);
      const std::string theirs = found == wine.end() ? "" : found->second;
      // Wine stopped in this session if it is the last one in its output and winehost's exit
      // status was not zero. The status file holds echo's newline too, hence "0\n".
      const bool wine_stopped_here = found != wine.end() && std::next(found) == wine.end() && wine_status != "0\n";
      // The test that Wine has the session is needed: a missing one reads as an empty text, which
      // would equal an empty transcript of ours.
      if (theirs == ours && faulted == wine_stopped_here && found != wine.end()) {
        ++compared;
        stopped = faulted;
        continue;
      }
      // The first line that differs.
      std::istringstream a(ours), b(theirs);
      std::string la, lb;
      while (true) {
        // Both sides are read on each turn, and a side that has run out gets a label in place of a
        // line. When the texts agree but only one side faulted, the labels show it: "(stopped: a
        // fault)" against "(the end)".
        const bool ga = bool(std::getline(a, la)), gb = bool(std::getline(b, lb));
        if (!ga) la = faulted ? "(stopped: a fault)" : "(the end)";
        if (!gb) lb = found == wine.end() ? "(not played)" : wine_stopped_here ? "(stopped: " + printable(read_text(out + "/" + side + ".err")) + ")" : "(the end)";
        if (la != lb || !ga || !gb) break;
      }
      Verdict v = failed("session " + std::to_string(seed) + (at_moved ? " moved" : "") + ": gaugehost shows \"" +
                         printable(la) + "\", Wine \"" + printable(lb) + "\"");
      v.seed = seed;
      const std::string file = context.replay_dir + "/judge-session-" + std::to_string(seed) + ".scenario";
      // The scenario is looked up by seed in the file the machine was given, so the replay holds
      // the very lines both sides played. The text after the marker is taken and the marker
      // written anew above it.
      write_text(file, generate::session_marker(seed) + "\n" +
                           [&] {
                             for (const std::string& s : generate::split_sessions(read_text(in + "/sessions-" + side + ".txt")))
                               if (generate::session_seed(s.substr(0, s.find('\n'))) == seed) return s.substr(s.find('\n') + 1);
                             return std::string();
                           }());
      v.replay_file = file;
      // The paths are quoted so the command can be pasted into a shell; a moved session needs its
      // base named, or it would replay at another address.
      v.replay = quoted(gaugehost) + " run " + quoted(context.module_path) + " " + quoted(file) + " --transcript" +
                 (at_moved ? " --base " + hex(moved_base(context)) : "");
      v.details.push_back("under Wine: " + std::string(GAUGEHOST_SOURCE_DIR) + "/tests/wine/judge.sh replay " + winehost +
                          " " + context.module_path + " " + file + (at_moved ? " --relocate" : ""));
      // Sessions that matched before this one; the check returns at the first difference and
      // leaves the rest uncompared.
      v.figures["compared"] = compared;
      return v;
    }
  }
  // Reached only when no session differed: each was either compared or counted as unplayed after a
  // fault.
  Verdict v;
  v.figures["sessions"] = count;
  v.figures["compared"] = compared;
  v.figures["not_played_after_a_fault"] = unplayed;
  // Rounded to a tenth here, while the message below cuts to whole seconds: 83.46 gives 83.5 and
  // "83 s".
  v.figures["virtual_machine_seconds"] = std::round(seconds * 10) / 10;
  v.why = std::to_string(compared) + " sessions the same under Wine" +
          (unplayed ? " (" + std::to_string(unplayed) + " after a fault not played)" : "") + "; the machine took " +
          std::to_string(int(seconds)) + " s";
  return v;
}

}  // namespace gaugehost::validate
