// determinism: a session played twice gives the same transcript, and played
// with the module moved the same again (module addresses are printed as
// offsets, so a base changes nothing).
#include <nlohmann/json.hpp>

#include <sstream>

#include "gauge/names.h"
#include "image/printable.h"
#include "model/scenario_writer.h"
#include "validate/checks.h"
#include "validate/child.h"
#include "validate/replay.h"

namespace gaugehost::validate {

namespace {

// The level is clamped to 1 to 10 before it is multiplied, so there are 4 to 40 sessions: level 3
// gives 12, and level 0 gives the 4 of level 1.
size_t determinism_sessions_at(int level) { return size_t(std::clamp(level, 1, 10)) * 4; }

// A failure is added as a last line starting with "! ", so two plays with equal transcripts still
// differ when only one failed or their failures read differently. A play that is not ok must carry
// a failure, since it is dereferenced here.
std::string outcome_of(const Played& p) { return p.transcript + (p.ok ? "" : "! " + p.failure->text() + "\n"); }

// Reads both texts in step and returns the first pair of unlike lines, made printable only after
// the comparison. "a\nb\n" against "a\n" gives "b" and "(nothing)"; two empty strings mean that no
// line differs.
std::pair<std::string, std::string> first_difference(const std::string& a, const std::string& b) {
  std::istringstream x(a), y(b);
  std::string la, lb;
  for (;;) {
    const bool ga = bool(std::getline(x, la)), gb = bool(std::getline(y, lb));
    if (!ga && !gb) return {"", ""};
    if (!ga) la = "(nothing)";
    if (!gb) lb = "(nothing)";
    // The end of either text is tested as well as the lines, so a real line reading "(nothing)"
    // cannot pass for a text that has ended.
    if (la != lb || !ga || !gb) return {printable(la), printable(lb)};
  }
}

// The session's lines, each followed by what it showed as expectations:
// after a refresh the texts, the frames and every element's flags, after a
// click the area it hit and the event it sent. Played in a child; empty
// when the session did not play to its end.
std::vector<std::string> with_expectations(Gauge& gauge, const std::string& session) {
  // The lines are gathered inside the child, so they come back as its answer, a JSON array of
  // strings.
  ChildOutcome child = in_child([&] {
    std::vector<std::string> lines;
    ScenarioOptions options;
    options.after_step = [&](const model::ScenarioStep& step) {
      // Expectations already in the session are dropped; the result holds only those written
      // below.
      if (step.kind == model::StepKind::expect) return;
      // The action goes in before its expectations, because they judge the step they follow.
      lines.push_back(model::trim_line(step.text));
      if (step.kind == model::StepKind::refresh) {
        if (!gauge.texts().empty()) {
          std::string joined;
          for (const std::string& t : gauge.texts()) joined += t;
          lines.push_back("expect texts " + model::quoted_text(joined));
        }
        // A frame of UINT32_MAX is written as "none": frames 3 and UINT32_MAX become "expect
        // frames 3 none".
        if (!gauge.frames().empty()) {
          std::string frames = "expect frames";
          for (uint32_t f : gauge.frames()) frames += " " + (f == UINT32_MAX ? std::string("none") : std::to_string(f));
          lines.push_back(frames);
        }
        // Scenarios number elements from 1, the gauge from 0.
        for (size_t i = 0; i < gauge.elements().size(); ++i)
          lines.push_back("expect flags " + std::to_string(i + 1) + " " + hex(gauge.draw_flags_of(i)));
      } else if (step.kind == model::StepKind::click) {
        // A click that sent two or more events gets no event expectation; only none or exactly one
        // is written.
        const std::vector<SentEvent>& sent = gauge.sent_events();
        if (sent.empty()) lines.push_back("expect no-event");
        if (sent.size() == 1) lines.push_back("expect event " + hex(sent[0].id) + " " + hex(sent[0].value));
      }
    };
    std::istringstream script(session);
    std::ostringstream out, err;
    // Lines from a session cut short are discarded, and the caller takes an empty list as nothing
    // to expect.
    if (run_scenario(gauge, script, "determinism", options, out, err) != 0) lines.clear();
    return nlohmann::json(lines).dump();
  });
  if (!child.finished) return {};
  try {
    return nlohmann::json::parse(child.answer).get<std::vector<std::string>>();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

Verdict check_determinism(const Context& context) {
  if (!context.moved) return failed("no base to move the module to: its image leaves no room beside the host's areas");
  std::unique_ptr<Gauge> preferred = open_at(context, context.base);
  std::unique_ptr<Gauge> moved = open_at(context, *context.moved);
  const generate::PanelFacts facts = panel_facts(*preferred);
  const size_t count = determinism_sessions_at(context.options->level);
  for (size_t i = 0; i < count; ++i) {
    // The seeds start a million above the option's seed, from which the heap check counts its own:
    // with seed 5 the first session here is 1000005.
    const uint64_t seed = context.options->seed + 1'000'000 + i;
    const std::string session = generate::random_session(facts, seed, kActions);
    const std::string once = outcome_of(play(*preferred, session, true));
    const std::string twice = outcome_of(play(*preferred, session, true));
    const std::string away = outcome_of(play(*moved, session, true));
    if (once == twice && once == away) continue;
    // When both plays at the base agree, the moved one must be the odd one out. Otherwise the two
    // base plays are compared, whatever the moved one showed.
    const bool relocated = once == twice;
    const auto [a, b] = first_difference(once, relocated ? away : twice);
    Verdict v = failed(relocated ? "session " + std::to_string(seed) + " moved to " + hex(*context.moved) +
                                       " shows \"" + b + "\" where at its base it shows \"" + a + "\""
                                 : "session " + std::to_string(seed) + " played twice shows \"" + a + "\", then \"" +
                                       b + "\"");
    v.seed = seed;
    // What it showed at its base, as expectations, played where it showed
    // otherwise: that fails at the first line that differs, and is the replay.
    const std::vector<std::string> expected = with_expectations(*preferred, session);
    // The expectations are played on the gauge that showed the difference, and the base for the
    // replay below follows the same choice.
    Gauge& other = relocated ? *moved : *preferred;
    // With no expectations nothing is played, and the default Played has no failure, so the branch
    // without a replay is taken.
    const Played check = expected.empty() ? Played{} : play(other, joined_lines(expected));
    const uint32_t base = relocated ? *context.moved : context.base;
    // Written before the outcome is known, since the details name this file with or without a
    // failing expectation.
    const std::string transcripts = write_replay(context, "determinism", {"gaugehost validate: determinism, session " +
                                                                              std::to_string(seed)},
                                                 scenario_lines(session));
    if (check.failure) {
      const std::string path = write_replay(
          context, "determinism-expectations",
          {"gaugehost validate: determinism, session " + std::to_string(seed),
           "each action followed by what it showed at " + hex(context.base) + ", the first time"},
          expected);
      v.failure = check.failure;
      v.replay = replay_of(context, path, base);
    } else {
      v.details.push_back("no replay: what differs is no texts, frames, flags, area or event a scenario can expect");
    }
    // Both commands play the same file and differ only in base. For a session that differed
    // between its two plays at the base, they are one command to run twice.
    v.details.push_back("compare the transcripts of: " + replay_of(context, transcripts, context.base, {}).command() +
                        " --transcript");
    v.details.push_back("                       with: " + replay_of(context, transcripts, base, {}).command() +
                        " --transcript");
    return v;
  }
  // Reached only when every session matched, as the first difference returns from the loop.
  Verdict v;
  v.figures["sessions"] = count;
  v.why = std::to_string(count) + " sessions played twice and moved, the same transcripts";
  return v;
}

}  // namespace gaugehost::validate
