/*
 * Plays a scenario against a gauge, line by line, and stops at the first line that fails.
 * run_scenario has the whole text read first, then hands each step to a Runner, which either acts
 * on the gauge or checks what the last action left behind. The two kinds of step meet in the
 * gauge's log: an action clears it and fills it again, and the expectations and the transcript
 * read it before the next action. Failures travel as exceptions up to run_scenario, which alone
 * turns them into a message and a return code.
 */
#include "play/scenario.h"

#include "image/printable.h"

#include <cmath>
#include <cstring>
#include <istream>
#include <ostream>
#include <vector>

#include "gauge/names.h"
#include "gauge/value_text.h"
#include "model/host_variable.h"
#include "model/panel_model.h"
#include "model/scenario_reader.h"
#include "model/scenario_writer.h"
#include "model/variable_value.h"
#include "render/renderer.h"

namespace gaugehost {

namespace {

// A line that cannot be played or an expectation that is not met. It carries the problem alone;
// run_scenario puts the script's name and line number in front.
struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string joined(const std::vector<std::string>& parts, const char* between = "") {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? between : "") + parts[i];
  return out;
}

// UINT32_MAX stands for an element with no frame, and "none" is also the word an expect line
// writes for it.
std::string frame_text(uint32_t frame) { return frame == UINT32_MAX ? "none" : std::to_string(frame); }

// The host services and callbacks in the gauge's log, from the ones given
// on, in the order they happened, as the transcript prints them.
std::vector<std::string> transcript_calls(const Gauge& gauge, size_t calls_from, size_t callbacks_from) {
  std::vector<std::string> calls;
  const uint32_t base = gauge.base(), size = gauge.image().size_of_image;
  const auto& log = gauge.log();
  const auto& callbacks = gauge.callbacks();
  size_t callback = callbacks_from;
  // The loop runs one past the last call so that callbacks logged after it are still printed. With
  // two calls and callbacks whose after_calls are 1 and 2, the order is call, callback, call,
  // callback.
  for (size_t i = calls_from; i <= log.size(); ++i) {
    // The index only moves forward, so this relies on the callbacks being stored with after_calls
    // never decreasing.
    for (; callback < callbacks.size() && callbacks[callback].after_calls <= i; ++callback)
      calls.push_back(callbacks[callback].text());
    if (i < log.size())
      calls.push_back("call " + model::transcript_call(std::string(log[i].operation),
                                                       {log[i].args().begin(), log[i].args().end()}, base, size,
                                                       gauge.host_record()));
  }
  return calls;
}

// Carries what must last from one step to the next: the last click's area and the count of
// expectations. It keeps references to the gauge, the options and the stream, so all three must
// outlive it.
class Runner {
 public:
  Runner(Gauge& gauge, const ScenarioOptions& options, std::ostream& out)
      : gauge_(gauge), options_(options), out_(out) {}

  void play(const model::ScenarioStep& step) {
    using model::StepKind;
    const std::vector<std::string>& w = step.words;
    // Expectations leave before the log is cleared, so several in a row can check the same action.
    if (step.kind == StepKind::expect) {
      expect(step);
      return;
    }
    // Each action starts with an empty log, so the log never outgrows one
    // action and "expect calls" and "expect event" see only the last one.
    gauge_.clear_log();
    // With the log emptied, the new action's entries begin at index 0 in the calls, the events and
    // the callbacks alike.
    calls_from_ = 0;
    events_from_ = 0;
    callbacks_from_ = 0;
    last_area_.reset();
    switch (step.kind) {
      case StepKind::install: gauge_.install(step.value); break;
      case StepKind::kill: gauge_.kill(); break;
      case StepKind::initialize: gauge_.initialize(); break;
      case StepKind::update: gauge_.update(); break;
      case StepKind::draw: gauge_.draw(); break;
      case StepKind::query: gauge_.query(); break;
      case StepKind::generate: gauge_.generate(step.value); break;
      case StepKind::set: {
        const uint32_t token = token_arg(w[1]);
        gauge_.set_variable(token, value_arg(token, w[1], w[2]));
        break;
      }
      case StepKind::refresh:
        gauge_.refresh();
        if (options_.verbose) out_ << "  shows " << printable(joined(gauge_.texts(), " ")) << "\n";
        break;
      case StepKind::click: {
        // The panel host passes on only clicks on the panel.
        if (const auto panel = gauge_.panel_size()) {
          const auto [width, height] = *panel;
          // The far edges are exclusive: on a panel 200 wide, x may be 0 to 199. A gauge that
          // reports no panel size skips this test.
          if (step.x < 0 || step.y < 0 || step.x >= width || step.y >= height)
            throw ScenarioError("click at " + w[1] + "," + w[2] + " is outside the panel (" + std::to_string(width) +
                                " x " + std::to_string(height) + ")");
        }
        ClickResult result = gauge_.click(step.x, step.y);
        last_area_ = result.area;
        clicked_ = true;
        if (options_.verbose) {
          out_ << "  ";
          if (!result.area) out_ << "no area";
          else out_ << "area " << *result.area << (result.handler_ran ? " handler ran" : "");
          for (const SentEvent& e : result.events) out_ << ", sent " << event_text(e.id, e.value);
          out_ << "\n";
        }
        break;
      }
      case StepKind::stack_alignment: gauge_.machine().set_stack_alignment(step.value); break;
      case StepKind::x87_control_word: gauge_.machine().set_x87_control_word(uint16_t(step.value)); break;
      case StepKind::snapshot: write_png(gauge_.picture(), w[1], step.number); break;
      case StepKind::expect: break;
    }
  }

  int expectations() const { return expectations_; }

  // What the line just run did, for the transcript.
  model::TranscriptStep transcript_step(const model::ScenarioStep& played) const {
    // Reads the gauge as it stands now, so it must run after play has finished the step and before
    // the next one clears the log.
    model::TranscriptStep step;
    step.line = model::trim_line(played.text);
    step.calls = transcript_calls(gauge_, calls_from_, callbacks_from_);
    step.clicked = played.kind == model::StepKind::click;
    step.area = last_area_;
    step.refreshed = played.kind == model::StepKind::refresh;
    // Texts, frames and draw flags are recorded for a refresh alone; other steps leave these lists
    // empty.
    if (step.refreshed) {
      step.texts = gauge_.texts();
      for (uint32_t f : gauge_.frames()) step.frames.push_back(frame_text(f));
      for (size_t i = 0; i < gauge_.elements().size(); ++i) step.flags.push_back(gauge_.draw_flags_of(i));
    }
    return step;
  }

 private:
  // The value a scenario line gives the variable `token` (named `name` on the
  // line), of the variable's own kind; refused, naming what it takes, when
  // it is not one.
  Variable value_arg(uint32_t token, const std::string& name, const std::string& text) const {
    // The current value is fetched for its kind, which decides how the text is read and which
    // refusal is given.
    const Variable current = gauge_.value_of(token);
    const std::optional<Variable> value = model::variable_from_text(current, text);
    if (!value) throw ScenarioError(model::value_refusal(name, current.is_integer, text));
    return *value;
  }

  uint32_t token_arg(const std::string& text) const {
    auto token = gauge_.declarations().token(text);
    if (!token) throw ScenarioError(undeclared_variable(text, gauge_.declaration_file(), &gauge_.declarations()));
    return *token;
  }
  std::string event_name(uint32_t id) const { return gauge_.declarations().event_name(id); }
  // An event and its value as the declarations name and read them: EVENT_AP_ALT_SET 12400.
  std::string event_text(uint32_t id, uint32_t value) const {
    return event_name(id) + " " + event_value_text(gauge_.declarations(), id, value);
  }

  // Does not return: the exception ends the step, so a case that calls it goes no further.
  void fail(const std::string& what, const std::string& expected, const std::string& got) {
    throw ScenarioError("expected " + what + " " + expected + ", got " + got);
  }

  // Turns the n-th window (kind 2) or knob (kind 4), counted from 1, into an index among all
  // elements. With kinds 2, 4, 2, window 2 is index 2. An n of 0 matches nothing and is refused
  // like one too large.
  size_t string_index(size_t n, uint32_t kind) {
    size_t seen = 0;
    for (size_t i = 0; i < gauge_.elements().size(); ++i)
      if (gauge_.elements()[i].kind == kind && ++seen == n) return i;
    throw ScenarioError("the gauge has no " + std::string(kind == 2 ? "window " : "knob ") + std::to_string(n));
  }

  // Compares the gauge with what the line wants and throws on a difference. The wanted values
  // start at w[2], after the verb and the word for the check.
  void expect(const model::ScenarioStep& step) {
    using model::ExpectKind;
    ++expectations_;
    const std::vector<std::string>& w = step.words;
    switch (step.expect) {
      // Texts as a scenario writes them, so a quote mark or a control byte shows as what it is.
      case ExpectKind::texts: {
        // The texts are run together with no separator, so elements showing "12" and "4" match
        // "124".
        std::string got = joined(gauge_.texts());
        if (got != w[2]) fail("texts", model::quoted_text(w[2]), model::quoted_text(got));
        break;
      }
      case ExpectKind::text: {
        size_t index = string_index(size_t(step.number), 2);
        const std::optional<std::string> got = gauge_.text_of(index);
        // An empty optional equals no string, so a window with nothing to show fails even against
        // an empty text.
        if (got != w[3])
          fail("window " + w[2] + " to show", model::quoted_text(w[3]), got ? model::quoted_text(*got) : "(nothing)");
        break;
      }
      case ExpectKind::frames: {
        std::vector<std::string> got;
        for (uint32_t f : gauge_.frames()) got.push_back(frame_text(f));
        std::vector<std::string> want(w.begin() + 2, w.end());
        // Compared as written, and in number too: 07 does not match frame 7, and a missing or
        // extra frame fails.
        if (got != want) fail("frames", joined(want, " "), joined(got, " "));
        break;
      }
      case ExpectKind::frame: {
        size_t index = string_index(size_t(step.number), 4);
        auto frame = gauge_.frame_of(index);
        std::string got = frame ? std::to_string(*frame) : "none";
        if (got != w[3]) fail("knob " + w[2] + " at frame", w[3], got);
        break;
      }
      case ExpectKind::event: {
        auto id = gauge_.declarations().event_id(w[2]);
        if (!id) throw ScenarioError(undeclared_event(w[2], gauge_.declaration_file(), &gauge_.declarations()));
        const uint32_t value = step.value;
        std::vector<SentEvent> sent(gauge_.sent_events().begin() + long(events_from_), gauge_.sent_events().end());
        std::string got = sent.empty() ? "no event" : "";
        for (size_t i = 0; i < sent.size(); ++i) got += (i ? ", " : "") + event_text(sent[i].id, sent[i].value);
        // Exactly one event must have been sent: none, a second copy of the right one, or the
        // right id with another value all fail.
        if (sent.size() != 1 || sent[0].id != *id || sent[0].value != value)
          fail("one event", event_text(*id, value), got);
        break;
      }
      case ExpectKind::no_event: {
        size_t count = gauge_.sent_events().size() - events_from_;
        if (count) fail("no event", "", std::to_string(count) + " event(s)");
        break;
      }
      case ExpectKind::area: {
        if (!clicked_) throw ScenarioError("\"expect area\" needs a click before it");
        std::string got = last_area_ ? std::to_string(*last_area_) : "none";
        if (got != w[2]) fail("the click to hit area", w[2], got);
        break;
      }
      case ExpectKind::variable: {
        const uint32_t token = token_arg(w[2]);
        const Variable v = gauge_.value_of(token);
        const Variable want = value_arg(token, w[2], w[3]);
        // Packed variables compare as whole words. For doubles, an expected nan needs its own test
        // because nan never equals itself, while -0.0 and 0.0 count as equal.
        const bool same = v.is_integer ? v.word == want.word
                                       : (std::isnan(want.real) ? std::isnan(v.real) : v.real == want.real);
        if (!same)
          fail("variable " + w[2] + " to be", value_text(gauge_.declarations(), token, want),
               value_text(gauge_.declarations(), token, v));
        break;
      }
      case ExpectKind::flags: {
        const int n = step.number;
        // Scenario lines count elements from 1, the gauge from 0. The test for n < 1 comes first
        // so that a zero or negative number is never converted to a huge size_t.
        if (n < 1 || size_t(n) > gauge_.elements().size()) throw ScenarioError("the gauge has no element " + w[2]);
        uint32_t got = gauge_.draw_flags_of(size_t(n - 1));
        if (got != step.value) fail("element " + w[2] + " flags", w[3], hex(got));
        break;
      }
      case ExpectKind::calls: {
        std::vector<std::string> got;
        // Only the names of the host services are compared, in order and without their arguments.
        for (size_t i = calls_from_; i < gauge_.log().size(); ++i) got.emplace_back(gauge_.log()[i].operation);
        std::vector<std::string> want(w.begin() + 2, w.end());
        if (got != want) fail("host calls", joined(want, " "), got.empty() ? "none" : joined(got, " "));
        break;
      }
    }
  }

  Gauge& gauge_;
  const ScenarioOptions& options_;
  std::ostream& out_;
  size_t calls_from_ = 0, events_from_ = 0, callbacks_from_ = 0;
  std::optional<size_t> last_area_;
  bool clicked_ = false;
  int expectations_ = 0;
};

}  // namespace

// Returns 0 when every line was played and met, 1 at the first that was not. A malformed line is
// reported only after the steps before it have been played, so an earlier failure wins.
int run_scenario(Gauge& gauge, std::istream& script, const std::string& script_name, const ScenarioOptions& options,
                 std::ostream& out, std::ostream& err, ScenarioStop* stop) {
  const model::Scenario scenario = model::read_scenario(script);
  Runner runner(gauge, options, out);
  // Reports the stop both as text and, if the caller passed a place for it, as data. The fault is
  // copied because the caught exception ends with its handler.
  auto stopped = [&](int line, const std::string& message, const GuestFault* fault) {
    err << script_name << ":" << line << ": " << message << "\n";
    if (stop) *stop = ScenarioStop{line, message, fault ? std::optional<GuestFault>(*fault) : std::nullopt};
    return 1;
  };
  for (const model::ScenarioStep& step : scenario.steps) {
    try {
      if (options.verbose) out << printable(step.text) << "\n";
      runner.play(step);
      // A step that throws never gets here, so the transcript ends with the last step that
      // completed; after_step is then called once its transcript is out.
      if (options.transcript && step.acts()) out << model::format_step(runner.transcript_step(step));
      if (options.after_step) options.after_step(step);
    } catch (const GuestFault& e) {
      return stopped(step.line, "module fault: " + printable(e.what()), &e);
    } catch (const std::exception& e) {
      return stopped(step.line, printable(e.what()), nullptr);
    }
  }
  if (const auto& refused = scenario.refusal) {
    // A verbose run shows the line it refuses, as it shows every line it plays.
    if (options.verbose && refused->has_words) out << printable(refused->text) << "\n";
    return stopped(refused->line, printable(refused->problem), nullptr);
  }
  // Reached only when nothing stopped the run, so the number of expectations tried is also the
  // number met.
  if (options.verbose) out << script_name << ": " << runner.expectations() << " expectations met\n";
  return 0;
}

// Clearing first keeps the last step's calls out of the unload's entry. The transcript is built
// after the unload, so the gauge's log, base and image must still be readable then.
void unload_gauge(Gauge& gauge, bool transcript, std::ostream& out) {
  gauge.clear_log();
  gauge.unload();
  if (!transcript) return;
  model::TranscriptStep step;
  step.line = model::kUnloadStep;
  step.calls = transcript_calls(gauge, 0, 0);
  out << model::format_step(step);
}

}  // namespace gaugehost
