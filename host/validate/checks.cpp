/*
 * Loads a gauge module and puts it through five checks, each returning a Verdict that can travel
 * as JSON. Apart from the structure check, which installs its own gauge in place, the module runs
 * in forked children, so the loaded copy stays as loaded and can start session after session. A
 * child answers in a few words of text, which the parent reads strictly before it trusts an index
 * in them. A failure that can be played again becomes a scenario in the replay folder, in most
 * cases shrunk first, with the command that runs it.
 */
#include "validate/checks.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "play/scenario.h"
#include "gauge/gauge.h"
#include "gauge/layout.h"
#include "gauge/names.h"
#include "generate/random_session.h"
#include "image/printable.h"
#include "validate/child.h"
#include "validate/session.h"

namespace gaugehost::validate {

namespace L = layout;
using json = nlohmann::ordered_json;
using clock = std::chrono::steady_clock;

// ---- Verdicts

namespace {

// Verdict::from_json compares against these same words, capitals included, so a word changed here
// must change there too.
const char* kind_word(Verdict::Kind kind) {
  return kind == Verdict::Kind::pass ? "pass" : kind == Verdict::Kind::fail ? "FAIL" : "skipped";
}

}  // namespace

// Seed, replay and details are written only when they hold something, and from_json treats those
// keys as optional in return. Verdict, why and figures are always present.
json Verdict::to_json() const {
  json out = {{"verdict", kind_word(kind)}, {"why", why}, {"figures", figures}};
  if (seed) out["seed"] = *seed;
  // The replay has three shapes: a scenario with its command, a command alone, or no key when both
  // are empty.
  if (!replay_file.empty()) out["replay"] = {{"scenario", replay_file}, {"command", replay}};
  else if (!replay.empty()) out["replay"] = {{"command", replay}};
  if (!details.empty()) out["details"] = details;
  return out;
}

// Reads back what to_json writes. A missing required key throws from at(), a value of the wrong
// type throws from get(), and an unknown verdict word is refused rather than taken for a pass.
Verdict Verdict::from_json(const json& in) {
  Verdict v;
  const std::string word = in.at("verdict").get<std::string>();
  if (word == "pass") v.kind = Kind::pass;
  else if (word == "FAIL") v.kind = Kind::fail;
  else if (word == "skipped") v.kind = Kind::skipped;
  else throw std::runtime_error("unknown verdict \"" + word + "\"");
  v.why = in.at("why").get<std::string>();
  v.figures = in.at("figures");
  // The checks fill figures by key, so an array or a number in its place is refused here, not at
  // some later use.
  if (!v.figures.is_object()) throw std::runtime_error("figures are not an object");
  if (in.contains("seed")) v.seed = in.at("seed").get<uint64_t>();
  if (in.contains("replay")) {
    // Within a replay the scenario may be absent, but the command may not: at() throws without it.
    if (in.at("replay").contains("scenario")) v.replay_file = in.at("replay").at("scenario").get<std::string>();
    v.replay = in.at("replay").at("command").get<std::string>();
  }
  if (in.contains("details")) v.details = in.at("details").get<std::vector<std::string>>();
  return v;
}

// Gives only the kind and the reason; callers add seed, figures and replay to the returned verdict
// where they have them.
Verdict failed(std::string why) {
  Verdict v;
  v.kind = Verdict::Kind::fail;
  v.why = std::move(why);
  return v;
}

// ---- Levels

uint32_t moved_base(const Context& context) {
  // The result differs from the load's own base whatever that is: 0x30000000 moves to 0x40000000,
  // and any other base, 0x40000000 included, moves to 0x30000000. The relocation comparisons rest
  // on this.
  return context.load.base == 0x30000000 ? 0x40000000 : 0x30000000;
}

// Level 3 gives 600 sessions. Levels outside 1 to 10 count as the nearer end, so 0 gives 200 and
// 50 gives 2,000.
size_t sessions_at(int level) { return size_t(std::clamp(level, 1, 10)) * 200; }

// A higher level is stricter: half the budget up to level 3, a quarter for 4 to 6, a tenth from 7
// on. No clamp is needed, since the outer cases take any level.
double budget_fraction_at(int level) { return level <= 3 ? 0.5 : level <= 6 ? 0.25 : 0.1; }

namespace {

// 20 to 200 cycles. Each cycle is four scenario lines, so level 10 plays 800 lines.
size_t lifecycle_cycles_at(int level) { return size_t(std::clamp(level, 1, 10)) * 20; }
// 4 to 40 sessions, far fewer than the random sessions, and each of them is played three times.
size_t determinism_sessions_at(int level) { return size_t(std::clamp(level, 1, 10)) * 4; }
double ms_since(clock::time_point start) {
  return std::chrono::duration<double, std::milli>(clock::now() - start).count();
}

// Rounds for the figures: 12.3456 at two places becomes 1234.56, then 1235, then 12.35.
double rounded(double value, int places = 2) {
  const double scale = std::pow(10.0, places);
  return std::round(value * scale) / scale;
}

// The given base replaces the one in the context's load options. The warning callback keeps the
// bare pointer, so the caller's vector must outlive the gauge; with no vector the warnings are
// dropped. Failures to load are thrown to the caller.
std::unique_ptr<Gauge> open_at(const Context& context, uint32_t base, std::vector<std::string>* warnings = nullptr) {
  Gauge::Options options{context.load, {}};
  options.base = base;
  options.on_warning = [warnings](const std::string& warning) {
    if (warnings) warnings->push_back(warning);
  };
  return Gauge::open(context.file, options);
}

// A word as a shell reads it: quoted when it holds anything but plain characters.
std::string shell_word(const std::string& word) {
  // An empty word falls through to the quoting and comes out as '', since unquoted it would vanish
  // from the command line.
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=.,/:@%") ==
                           std::string::npos)
    return word;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The command that runs a scenario as a failure was found.
std::string run_command(const Context& context, const std::string& scenario, uint32_t base,
                        const std::vector<std::string>& extra = {}) {
  // The order is module, scenario, the load words this validation was given, the base, then the
  // extra words. Every part that comes from outside goes through shell_word, so the line can be
  // pasted into a shell.
  std::string command = shell_word(context.options->gaugehost) + " run " + shell_word(context.module_path) + " " +
                        shell_word(scenario);
  for (const std::string& word : context.options->load_words) command += " " + shell_word(word);
  // A base of 0 adds no --base to the command.
  if (base) command += " --base " + hex(base);
  for (const std::string& word : extra) command += " " + shell_word(word);
  return command;
}

// Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole path.
// The suffix goes only when something stands before it: "dir/fuel.gau" gives "fuel", while ".gau"
// stays.
std::string module_stem(const Context& context) {
  std::string name = context.module_path.substr(context.module_path.find_last_of('/') + 1);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".gau") == 0) name.resize(name.size() - 4);
  return name;
}

// Writes a scenario into the replay folder; returns its absolute path.
std::string write_replay(const Context& context, const std::string& name, const std::string& text) {
  // The result is ignored on purpose of the common case that the folder exists. If it could not be
  // made, opening the file fails and the test below throws. Only the last folder of the path is
  // created.
  mkdir(context.replay_dir.c_str(), 0755);
  const std::string path = context.replay_dir + "/" + module_stem(context) + "." + name + ".scenario";
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Closing flushes the buffered text, so a full disk shows in the stream's state only after this
  // line; the test has to follow it.
  out.close();
  if (!out) throw std::runtime_error(path + ": cannot write the replay");
  return path;
}

// Shrinks a failing scenario, writes it and fills the verdict's replay.
// `fails` plays a candidate at the preferred base (false) or moved (true).
void shrink_into(Verdict& verdict, const Context& context, const std::string& name, const std::string& header,
                 const std::vector<std::string>& lines, bool moved,
                 const std::function<bool(const std::string&, bool)>& fails, const std::vector<std::string>& extra = {}) {
  const auto start = clock::now();
  // `fails` decides what counts as the same failure. It must reject a candidate that fails in
  // another way, or the shrunk scenario would show a different problem than the verdict names.
  Shrunk shrunk = shrink(lines, moved, fails);
  const std::string path =
      write_replay(context, name, "# " + header + "\n# shrunk from " + std::to_string(lines.size()) + " lines to " +
                                      std::to_string(shrunk.lines.size()) + "\n" + joined_lines(shrunk.lines));
  verdict.replay_file = path;
  // The base follows the shrink's result and not the `moved` passed in, so that the command and
  // the written lines belong together.
  verdict.replay = run_command(context, path, shrunk.moved ? moved_base(context) : context.load.base, extra);
  verdict.figures["shrunk_from_lines"] = lines.size();
  verdict.figures["shrunk_to_lines"] = shrunk.lines.size();
  verdict.figures["shrink_plays"] = shrunk.tries;
  verdict.figures["shrink_ms"] = rounded(ms_since(start), 1);
  verdict.details.push_back("shrunk from " + std::to_string(lines.size()) + " lines to " +
                            std::to_string(shrunk.lines.size()) + " in " + std::to_string(shrunk.tries) + " plays");
}

}  // namespace

// The child sends the panel's size on the first line, then one tagged line for each child area or
// declared variable, for example "400 300", "a 10 20 30 40", "v 7 1". Writer and reader below must
// agree on the order of the fields.
generate::PanelFacts panel_facts(Gauge& gauge) {
  ChildOutcome child = in_child([&] {
    std::ostringstream out;
    // Installing comes before the size and the areas are read, and it happens in the child, so the
    // caller's gauge is not installed by it.
    gauge.install();
    const auto size = gauge.panel_size();
    // An unknown size travels as 0 0, and check_clicks takes a width of 0 to mean that no point
    // can be ruled out by the panel.
    out << (size ? size->first : 0) << " " << (size ? size->second : 0) << "\n";
    for (const MouseAreaInfo& a : gauge.mouse_areas())
      if (a.kind == L::mouse_area::kind_child) out << "a " << a.x << " " << a.y << " " << a.width << " " << a.height << "\n";
    for (const VariableDeclaration& v : gauge.declarations().variables())
      out << "v " << v.token << " " << (v.type == VariableType::packed) << "\n";
    return out.str();
  });
  if (!child.finished) throw std::runtime_error("reading the panel: " + child.why);
  generate::PanelFacts facts;
  std::istringstream in(child.answer);
  if (!(in >> facts.width >> facts.height)) throw std::runtime_error("reading the panel: no size");
  // The loop ends when no further tag can be read. Whatever is not "a" is read as a variable, so a
  // new kind of line needs its own branch here.
  for (std::string kind; in >> kind;) {
    if (kind == "a") {
      generate::PanelFacts::Box box;
      in >> box.x >> box.y >> box.width >> box.height;
      facts.areas.push_back(box);
    } else {
      generate::PanelFacts::HostVariable v;
      in >> v.token >> v.packed;
      facts.variables.push_back(v);
    }
  }
  return facts;
}

// ---- structure

Verdict check_structure(const Context& context) {
  // Declared before the gauge and so destroyed after it, because the gauge's warning callback
  // points at this vector.
  std::vector<std::string> warnings;
  std::unique_ptr<Gauge> gauge;
  // Loading has its own try, so that a module that cannot be loaded is told apart from one that
  // faults while it is installed further down.
  try {
    gauge = open_at(context, context.load.base, &warnings);
  } catch (const GuestFault& e) {
    return failed("the module faulted while loading: " + printable(e.what()));
  } catch (const std::exception& e) {
    return failed("the records cannot be read: " + printable(e.what()));
  }
  const PeImage& image = gauge->image();
  for (const ImportedFunction& f : image.imports) {
    std::string dll = f.dll;
    // Windows does not distinguish case in DLL names, so USER32.dll and user32.DLL must both
    // match; the function's name is compared exactly. The unsigned char keeps tolower defined for
    // bytes above 127.
    std::transform(dll.begin(), dll.end(), dll.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (dll != "user32.dll" || f.name != "wsprintfA")
      return failed("the module imports " + printable(f.dll + "!" + f.name) +
                    ", which the panel host does not provide (only USER32!wsprintfA)");
  }
  bool has_version = false;
  // 16 is the number of the version resource type in Windows resources. One entry of that type is
  // enough, and its contents are not read.
  for (const ResourceEntry& r : image.resources) has_version = has_version || r.type == 16;
  if (!has_version) return failed("the module has no version resource");

  const Declarations& names = gauge->declarations();
  for (uint32_t token : gauge->tokens())
    if (!names.variable(token))
      return failed("the records read host variable " + std::to_string(token) +
                    ", which nothing declares (declare it in " + gauge->declaration_file() + ")");
  try {
    const auto panel = gauge->panel_size();
    if (!panel) return failed("the root element's bitmap " + std::to_string(gauge->elements().at(0).bitmap_id) +
                              " is not in the module");
    // Counts bitmap uses and not distinct bitmaps: one for each static image and one for each icon
    // frame found, so a bitmap shared by two elements counts twice.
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
        // The second bound limits the look-ups when a record holds an absurd frame count.
        for (; frame < e.frame_count && frame < 4096; ++frame) {
          // Frames lie three ids apart: an icon at 100 has its frames at 100, 103, 106 and so on.
          // The sum is made in 64 bits, so an id near the top of the range ends the loop instead
          // of overflowing.
          const int64_t id = int64_t(e.bitmap_id) + 3 * int64_t(frame);
          if (id > INT32_MAX || !gauge->bitmap(int32_t(id))) break;
          ++bitmaps;
        }
        // Missing later frames are only noted. With ten frames counted from id 100 and ids up to
        // 118 present, the loop stops at id 121, and the note says that the resources hold 7.
        if (frame < e.frame_count)
          notes.push_back(e.label(i) + " counts " + std::to_string(e.frame_count) + " frames, the resources hold " +
                          std::to_string(frame));
      } else if (e.kind == L::element::kind_static_image) {
        ++bitmaps;
      }
    }
    gauge->install();
    // An area whose event id is 0 sends nothing that would need a declaration and is passed over.
    for (const MouseAreaInfo& a : gauge->mouse_areas())
      if (a.event_id && !names.event(a.event_id))
        return failed("a mouse area sends event " + hex(a.event_id) + ", which nothing declares (declare it in " +
                      gauge->declaration_file() + ")");
    // Both steps run before the warnings are sifted, so that what they add to the list is judged
    // as well.
    gauge->initialize();
    gauge->refresh();
    // Only warnings with one of these phrases fail the module; others are reported in a passing
    // verdict. The match is on the text, so rewording such a warning where it is raised changes
    // what this check fails.
    for (const std::string& w : warnings)
      if (w.find("past the panel") != std::string::npos || w.find("nothing declares") != std::string::npos ||
          w.find("outside") != std::string::npos)
        return failed(printable(w));
    Verdict v;
    v.figures["elements"] = gauge->elements().size();
    v.figures["mouse_areas"] = gauge->mouse_areas().size();
    v.figures["bitmaps"] = bitmaps;
    v.figures["imports"] = image.imports.size();
    v.figures["warnings"] = warnings;
    v.figures["notes"] = notes;
    v.why = std::to_string(gauge->elements().size()) + " elements, " + std::to_string(gauge->mouse_areas().size()) +
            " mouse areas, " + std::to_string(bitmaps) + " bitmaps";
    // The summary shows one remark, the first warning before any note; the figures carry them all.
    if (!warnings.empty()) v.why += "; warning: " + printable(warnings.front());
    else if (!notes.empty()) v.why += "; note: " + printable(notes.front());
    return v;
  } catch (const GuestFault& e) {
    return failed("module fault while installing: " + printable(e.what()));
  } catch (const std::exception& e) {
    return failed(printable(e.what()));
  }
}

// ---- lifecycle

Verdict check_lifecycle(const Context& context) {
  std::unique_ptr<Gauge> gauge = open_at(context, context.load.base);
  const size_t cycles = lifecycle_cycles_at(context.options->level);
  std::vector<std::string> lines;
  for (size_t i = 0; i < cycles; ++i)
    for (const char* line : {"install", "initialize", "refresh", "kill"}) lines.push_back(line);
  // The child answers "P", "F LINE\nPROBLEM" (a line failed), "D LINE\nWANT\nGOT"
  // (a refresh showed other texts or frames than the first) or "M\nPROBLEM"
  // (module_deinit faulted).
  ChildOutcome child = in_child([&]() -> std::string {
    std::string first;
    for (size_t i = 0; i < lines.size(); ++i) {
      // Each line is played as a script of its own on the same gauge. The state carries over from
      // line to line, and the index of the failing line is known.
      std::istringstream script(lines[i]);
      std::ostringstream out, err;
      if (run_scenario(*gauge, script, "lifecycle", {}, out, err) != 0) return "F " + std::to_string(i) + "\n" + err.str();
      if (lines[i] != "refresh") continue;
      std::string shown = "texts \"";
      for (const std::string& t : gauge->texts()) shown += t;
      shown += "\" frames";
      for (uint32_t f : gauge->frames()) shown += " " + (f == UINT32_MAX ? std::string("none") : std::to_string(f));
      // Empty means that no refresh has been seen yet. The display text starts with a fixed word,
      // so it is not empty itself, and every later refresh is compared with the first, not with
      // its neighbour.
      if (first.empty()) first = shown;
      else if (shown != first) return "D " + std::to_string(i) + "\n" + first + "\n" + shown;
    }
    try {
      // A zero pointer means the module has no such routine, which is no failure. It is called
      // once, after the last kill.
      if (uint32_t deinit = gauge->machine().read32(gauge->linkage() + L::linkage::on_module_deinit))
        gauge->machine().call(deinit, {}, Returns::nothing, "module_deinit");
    } catch (const GuestFault& e) {
      return "M\n" + std::string(e.what());
    }
    return "P";
  });
  if (!child.finished) return failed(child.why);
  const std::string& answer = child.answer;
  Verdict v;
  v.figures["cycles"] = cycles;
  if (answer == "P") {
    v.why = std::to_string(cycles) + " cycles, module_deinit at the end";
    return v;
  }
  std::istringstream in(answer);
  std::string kind, problem;
  size_t at = 0;
  in >> kind;
  if (kind == "M") {
    // The first getline takes what is left of the line with the "M", the second takes the problem.
    std::getline(in, problem);
    std::getline(in, problem);
    return failed("module_deinit after " + std::to_string(cycles) + " cycles: " + printable(problem));
  }
  // The index is checked before it cuts the list of lines and picks a name from it.
  if (!(in >> at) || at >= lines.size()) return failed("the lifecycle's process sent an answer that cannot be read");
  std::getline(in, problem);
  // Keeps the failing line itself: index 6 gives the first seven lines.
  std::vector<std::string> played(lines.begin(), lines.begin() + long(at) + 1);
  if (kind == "D") {
    std::string want, got;
    std::getline(in, want);
    std::getline(in, got);
    v = failed("cycle " + std::to_string(at / 4 + 1) + " shows " + printable(got) + ", the first showed " +
               printable(want));
    // "texts "1200" frames 1 2" as expectations.
    const size_t frames = want.find(" frames");
    // Splits the first display into two expectations: the part before " frames" gets a space after
    // "expect", while the rest brings its own, giving expect texts "1200" and expect frames 1 2.
    // They follow the refresh that differed, and the scenario is written without shrinking.
    played.push_back("expect " + want.substr(0, frames));
    played.push_back("expect" + want.substr(frames));
    v.replay_file = write_replay(context, "lifecycle", "# gaugehost validate: lifecycle\n" + joined_lines(played));
    v.replay = run_command(context, v.replay_file, context.load.base);
    return v;
  }
  std::getline(in, problem);
  // The pattern strips a leading source name and line number, such as "lifecycle:1: ", which would
  // point into a one-line script and not into the replay.
  v = failed("cycle " + std::to_string(at / 4 + 1) + ", " + lines[at] + ": " +
             printable(std::regex_replace(problem, std::regex("^[^:]*:[0-9]+: "), "")));
  // Taken from the full problem, before the prefix is stripped. A shrunk candidate counts only if
  // it fails with this same signature.
  const std::string sig = signature(problem);
  shrink_into(v, context, "lifecycle", "gaugehost validate: lifecycle", played, false,
              [&](const std::string& scenario, bool) {
                Played p = play(*gauge, scenario);
                return !p.ok && p.signature == sig;
              });
  return v;
}

// ---- random sessions

Verdict check_random_sessions(const Context& context) {
  const int level = context.options->level;
  auto start = clock::now();
  // Two copies of the module stay loaded for the whole check: sessions with an even index play on
  // this one, odd ones on the moved one.
  std::unique_ptr<Gauge> preferred = open_at(context, context.load.base);
  const double load_ms = ms_since(start);
  start = clock::now();
  std::unique_ptr<Gauge> moved = open_at(context, moved_base(context));
  const double moved_load_ms = ms_since(start);
  const generate::PanelFacts facts = panel_facts(*preferred);

  // What starting a session costs, in processor time: a child forked from
  // the loaded module (playing nothing), against loading the module again.
  auto cpu_ms = [](int who) {
    // Adds user and system time in milliseconds: 1 s and 500,000 µs make 1,500.
    rusage use{};
    getrusage(who, &use);
    return (double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 +
            double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3);
  };
  constexpr int kForks = 20, kLoads = 3;
  // A fork costs both the parent, which copies its page tables, and the child, so both counters
  // are summed here. Loading happens in this process alone, and its measure below reads only the
  // first.
  double cpu = cpu_ms(RUSAGE_SELF) + cpu_ms(RUSAGE_CHILDREN);
  start = clock::now();
  for (int i = 0; i < kForks; ++i) play(*preferred, "");
  const double fork_ms = ms_since(start) / kForks;
  const double fork_cpu_ms = (cpu_ms(RUSAGE_SELF) + cpu_ms(RUSAGE_CHILDREN) - cpu) / kForks;
  cpu = cpu_ms(RUSAGE_SELF);
  for (int i = 0; i < kLoads; ++i) open_at(context, context.load.base);
  const double load_cpu_ms = (cpu_ms(RUSAGE_SELF) - cpu) / kLoads;

  const size_t count = sessions_at(level);
  const uint64_t budget = context.load.instruction_budget;
  const double fraction = budget_fraction_at(level);
  // With a budget of 1,000,000 at level 5 a single call may take 250,000 instructions. Reaching
  // the limit exactly still passes.
  const uint64_t limit = uint64_t(double(budget) * fraction);
  uint64_t largest = 0;
  Verdict v;
  v.figures["sessions"] = count;
  v.figures["actions_per_session"] = kActions;
  v.figures["load_ms"] = rounded(load_ms);
  v.figures["load_moved_ms"] = rounded(moved_load_ms);
  v.figures["session_start_by_fork_ms"] = rounded(fork_ms, 3);
  v.figures["session_start_by_fork_cpu_ms"] = rounded(fork_cpu_ms, 3);
  v.figures["session_start_by_load_cpu_ms"] = rounded(load_cpu_ms, 3);
  // A session follows from the facts, the seed and the action count alone, so a lane needs to send
  // back only an index and the parent can make the same session again.
  auto session_of = [&](size_t i) { return generate::random_session(facts, context.options->seed + i, kActions); };
  auto gauge_of = [&](size_t i) -> Gauge& { return i % 2 == 1 ? *moved : *preferred; };

  // The sessions play in lanes, one per processor, each lane a child that
  // plays every lanes-th session, each of those in a child of its own, and
  // stops at its first failure. It answers "P LARGEST" or "F INDEX LARGEST".
  const size_t lanes = size_t(std::clamp(sysconf(_SC_NPROCESSORS_ONLN), 1L, 4L));
  v.figures["lanes"] = lanes;
  std::vector<std::function<std::string()>> bodies;
  for (size_t lane = 0; lane < lanes; ++lane)
    bodies.push_back([&, lane]() -> std::string {
      // With an even number of lanes a lane plays at one base only: the
      // other copy of the module goes, and every fork copies less.
      if (lanes % 2 == 0) (lane % 2 == 0 ? moved : preferred).reset();
      uint64_t most = 0;
      // With 4 lanes, lane 1 plays 1, 5, 9 and so on, all odd and so all at the moved base. With 3
      // lanes, lane 0 plays 0, 3, 6 and needs both copies.
      for (size_t i = lane; i < count; i += lanes) {
        Played p = play(gauge_of(i), session_of(i));
        most = std::max(most, p.largest_call);
        if (!p.ok || p.largest_call > limit) return "F " + std::to_string(i) + " " + std::to_string(most);
      }
      return "P " + std::to_string(most);
    });
  start = clock::now();
  const std::vector<ChildOutcome> outcomes = in_children(bodies, 3'600'000);
  std::optional<size_t> first;
  for (const ChildOutcome& o : outcomes) {
    if (!o.finished) return failed("a lane of sessions ended without an answer: " + o.why);
    std::istringstream in(o.answer);
    std::string word;
    size_t index = 0;
    uint64_t most = 0;
    in >> word;
    if (word == "F") in >> index;
    if (!(in >> most) || (word != "P" && word != "F")) return failed("a lane of sessions sent an answer that cannot be read");
    largest = std::max(largest, most);
    // Each lane plays in rising order and stops at its first failure, so the lowest index over all
    // lanes is the first failing session of the whole run, however the lanes were timed.
    if (word == "F" && (!first || index < *first)) first = index;
  }
  if (first) {
    const size_t i = *first;
    const uint64_t seed = context.options->seed + i;
    const bool at_moved = i % 2 == 1;
    const std::string session = session_of(i);
    // The lanes sent no problem text, so the session is played again here to get its problem,
    // signature and largest call. The parent still holds both copies, since the lanes dropped
    // theirs only in their own processes.
    Played p = play(gauge_of(i), session);
    const bool over = p.ok && p.largest_call > limit;
    if (p.ok && !over)
      return failed("session " + std::to_string(seed) + " failed once and passed when played again");
    v.figures["seconds"] = rounded(ms_since(start) / 1000);
    v.seed = seed;
    const std::string where = at_moved ? " at " + hex(moved_base(context)) : "";
    std::function<bool(const std::string&, bool)> fails;
    std::vector<std::string> extra;
    if (over) {
      v.kind = Verdict::Kind::fail;
      v.why = "a call took " + std::to_string(p.largest_call) + " x86 instructions, over " +
              std::to_string(int(fraction * 100)) + "% of the budget (" + std::to_string(limit) + " of " +
              std::to_string(budget) + ") in session " + std::to_string(seed) + where;
      // A candidate must play without a problem and still exceed the limit; one that breaks in
      // another way does not count.
      fails = [&](const std::string& scenario, bool m) {
        Played q = play(m ? *moved : *preferred, scenario);
        return q.ok && q.largest_call > limit;
      };
      // Under the full budget the scenario plays without a problem, so the replay command gets the
      // limit as its budget.
      extra = {"--instruction-budget", std::to_string(limit)};
    } else {
      v.kind = Verdict::Kind::fail;
      v.why = printable(std::regex_replace(p.problem, std::regex("^[^:]*:[0-9]+: "), "")) + " (session " +
              std::to_string(seed) + where + ")";
      const std::string sig = p.signature;
      // The signature is captured by value because it ends with this block, while `fails` is
      // called after it.
      fails = [&, sig](const std::string& scenario, bool m) {
        Played q = play(m ? *moved : *preferred, scenario);
        return !q.ok && q.signature == sig;
      };
    }
    std::vector<std::string> lines = scenario_lines(session);
    shrink_into(v, context, "random-sessions",
                "gaugehost validate: random-sessions, found in session " + std::to_string(seed) + where, lines, at_moved, fails,
                extra);
    // Put ahead of the shrink's own line. With --seed 100 and index 7 the session's seed is 107,
    // and this reads "session 8" from --seed 100.
    v.details.insert(v.details.begin(), "session " + std::to_string(i + 1) + " of " + std::to_string(count) +
                                            " from --seed " + std::to_string(context.options->seed));
    return v;
  }
  const double seconds = ms_since(start) / 1000;
  v.figures["seconds"] = rounded(seconds);
  v.figures["sessions_per_second"] = rounded(double(count) / seconds, 1);
  v.figures["largest_call_instructions"] = largest;
  // Left unrounded, because a small share would turn into 0 at two places.
  v.figures["largest_call_fraction_of_budget"] = double(largest) / double(budget);
  v.figures["fraction_allowed"] = fraction;
  char why[200];
  std::snprintf(why, sizeof why,
                "%zu sessions of %zu actions at 2 bases, %.0f sessions/s; largest call %llu instructions, %.4f%% of the budget (%.0f%% allowed)",
                count, kActions, double(count) / seconds, static_cast<unsigned long long>(largest),
                100.0 * double(largest) / double(budget), fraction * 100);
  v.why = why;
  return v;
}

// ---- determinism

Verdict check_determinism(const Context& context) {
  std::unique_ptr<Gauge> preferred = open_at(context, context.load.base);
  std::unique_ptr<Gauge> moved = open_at(context, moved_base(context));
  const generate::PanelFacts facts = panel_facts(*preferred);
  const size_t count = determinism_sessions_at(context.options->level);
  // A failure's signature becomes part of the compared text. A session that fails the same way all
  // three times therefore counts as deterministic and is no failure of this check.
  auto outcome = [](const Played& p) { return p.transcript + (p.ok ? "" : "! " + p.signature + "\n"); };
  auto first_difference = [](const std::string& a, const std::string& b) {
    std::istringstream x(a), y(b);
    std::string la, lb;
    for (;;) {
      const bool ga = bool(std::getline(x, la)), gb = bool(std::getline(y, lb));
      if (!ga && !gb) return std::pair<std::string, std::string>{"", ""};
      if (!ga) la = "(nothing)";
      if (!gb) lb = "(nothing)";
      // Stops at the first line that differs, or where one text ends: "a, b" against "a" gives "b"
      // and "(nothing)". Testing the ends too keeps a real line reading "(nothing)" from passing
      // as equal.
      if (la != lb || !ga || !gb) return std::pair{printable(la), printable(lb)};
    }
  };
  for (size_t i = 0; i < count; ++i) {
    // The random sessions use at most 2,000 seeds from the same start, so this offset keeps the
    // two checks on different sessions.
    const uint64_t seed = context.options->seed + 1'000'000 + i;
    const std::string session = generate::random_session(facts, seed, kActions);
    const std::string once = outcome(play(*preferred, session, true));
    const std::string twice = outcome(play(*preferred, session, true));
    const std::string away = outcome(play(*moved, session, true));
    if (once == twice && once == away) continue;
    // Only when two plays at the same base agree is the move to blame. If they already differ,
    // that is what gets reported, whatever the moved play showed.
    const bool relocated = once == twice;
    const auto [a, b] = first_difference(once, relocated ? away : twice);
    Verdict v = failed(relocated ? "session " + std::to_string(seed) + " moved to " + hex(moved_base(context)) +
                                       " shows \"" + b + "\" where at its base it shows \"" + a + "\""
                                 : "session " + std::to_string(seed) + " played twice shows \"" + a + "\", then \"" +
                                       b + "\"");
    v.seed = seed;
    v.replay_file = write_replay(context, "determinism", session);
    v.replay = run_command(context, v.replay_file, context.load.base, {"--transcript"});
    // One scenario cannot show a difference between two plays, so the verdict carries two
    // commands, whose transcripts are to be compared. Their bases differ only when the move made
    // the difference.
    v.details.push_back("compare its transcript with: " +
                        run_command(context, v.replay_file, relocated ? moved_base(context) : context.load.base,
                                    {"--transcript"}));
    return v;
  }
  Verdict v;
  v.figures["sessions"] = count;
  v.why = std::to_string(count) + " sessions played twice and moved, the same transcripts";
  return v;
}

// ---- clicks

Verdict check_clicks(const Context& context) {
  std::unique_ptr<Gauge> gauge = open_at(context, context.load.base);
  const generate::PanelFacts facts = panel_facts(*gauge);
  std::vector<std::string> lines = {"install", "initialize", "refresh"};
  for (const generate::PanelFacts::Box& a : facts.areas) {
    // The last column and row inside the area: x 10 with width 30 gives 39, not 40.
    const int right = a.x + a.width - 1, bottom = a.y + a.height - 1;
    // In a tiny area several of these points coincide; they are clicked again and not merged. For
    // a 1 by 1 area the four corners and the centre are one point.
    const std::pair<int, int> points[] = {{a.x, a.y},         {right, a.y},         {a.x, bottom},
                                          {right, bottom},    {a.x + 1, a.y + 1},   {right - 1, bottom - 1},
                                          {a.x + a.width / 2, a.y + a.height / 2}};
    for (auto [x, y] : points) {
      // Off the panel a click is refused, unless the panel's size is unknown.
      const bool on_panel = facts.width <= 0 || (x >= 0 && y >= 0 && x < facts.width && y < facts.height);
      if (!on_panel || !model::area_holds(a, x, y)) continue;
      lines.push_back("click " + std::to_string(x) + " " + std::to_string(y));
      lines.push_back("refresh");
    }
  }
  // The child answers "P", "F LINE\nPROBLEM" or "E LINE\nEVENT".
  ChildOutcome child = in_child([&]() -> std::string {
    for (size_t i = 0; i < lines.size(); ++i) {
      std::istringstream script(lines[i]);
      std::ostringstream out, err;
      if (run_scenario(*gauge, script, "clicks", {}, out, err) != 0) return "F " + std::to_string(i) + "\n" + err.str();
      // Looked at after each line, so an undeclared event is reported with the line after which it
      // was first seen.
      for (const SentEvent& e : gauge->sent_events())
        if (!gauge->declarations().event(e.id)) return "E " + std::to_string(i) + "\n" + hex(e.id);
    }
    return "P";
  });
  if (!child.finished) return failed(child.why);
  size_t clicks = 0;
  for (const std::string& line : lines) clicks += line.rfind("click", 0) == 0;
  if (child.answer == "P") {
    Verdict v;
    // Skipped only after install, initialize and refresh have played; had one of them failed, the
    // answer would be "F" and the verdict a FAIL even without areas.
    if (clicks == 0) {
      v.kind = Verdict::Kind::skipped;
      v.why = facts.areas.empty() ? "the gauge has no mouse areas" : "no point of any mouse area lies on the panel";
      return v;
    }
    v.figures["areas"] = facts.areas.size();
    v.figures["clicks"] = clicks;
    v.why = std::to_string(clicks) + " clicks on and inside the edges of " + std::to_string(facts.areas.size()) +
            " areas";
    return v;
  }
  std::istringstream in(child.answer);
  std::string kind, problem;
  size_t at = 0;
  if (!(in >> kind >> at) || at >= lines.size() || (kind != "F" && kind != "E"))
    return failed("the clicks' process sent an answer that cannot be read");
  // The first getline finishes the line with the index, the second reads the problem or the
  // event's id.
  std::getline(in, problem);
  std::getline(in, problem);
  // The line itself played without a problem, so there is no signature to shrink by, and this
  // verdict carries no replay.
  if (kind == "E")
    return failed(lines[at] + " sent event " + problem + ", which nothing declares (declare it in " +
                  gauge->declaration_file() + ")");
  const std::string sig = signature(problem);
  Verdict v = failed(lines[at] + ": " + printable(std::regex_replace(problem, std::regex("^[^:]*:[0-9]+: "), "")));
  // Everything up to the failing line goes to the shrink, since an earlier click may have led to
  // the state in which this one fails.
  std::vector<std::string> played(lines.begin(), lines.begin() + long(at) + 1);
  shrink_into(v, context, "clicks", "gaugehost validate: clicks", played, false,
              [&](const std::string& scenario, bool) {
                Played p = play(*gauge, scenario);
                return !p.ok && p.signature == sig;
              });
  return v;
}

}  // namespace gaugehost::validate
