/*
 * Replays a script of one-line commands against a gauge and stops at the first line that fails.
 * run_scenario splits the text into words and hands them to a Runner, which either performs an
 * action on the gauge or checks an expectation about it. An action wipes the record of the one
 * before, so expectations about calls, events or the hit area must follow the action they examine,
 * with nothing but other expectations between. Failures travel as exceptions up to run_scenario,
 * which adds the script name and line number and returns 1. With a transcript wanted, the record
 * of an action is read before the next line runs.
 */
#include "cli/scenario.h"

#include "image/printable.h"

#include <cmath>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>
#include <vector>

#include "gauge/names.h"
#include "model/panel_model.h"
#include "model/variable_value.h"
#include "render/renderer.h"

namespace gaugehost {

namespace {

// Covers both a malformed line and an unmet expectation. Deriving from std::runtime_error lets the
// general handler in run_scenario report it with its line number.
struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Turns the empty result of parse_word into an error that quotes the text, so callers get a plain
// word and need no check of their own.
uint32_t word_arg(const std::string& text, const char* what) {
  auto value = parse_word(text);
  if (!value) throw ScenarioError(std::string("expected ") + what + ", got \"" + text + "\"");
  return *value;
}

int int_arg(const std::string& text, const char* what) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  // A nonzero *end means text was left over, as in "12px" or "0x10", which stops at the x. strtol
  // clamps numbers too large for it, so they too land outside the limits, and whatever passes fits
  // an int.
  if (text.empty() || *end || value < -100000 || value > 100000)
    throw ScenarioError(std::string("expected ") + what + ", got \"" + text + "\"");
  return int(value);
}

// Puts the separator before every part but the first. With the default separator "12" and "34"
// become "1234", with a space "12 34".
std::string joined(const std::vector<std::string>& parts, const char* between = "") {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? between : "") + parts[i];
  return out;
}

// UINT32_MAX stands for an element without a frame, and scripts and transcripts write it as
// "none".
std::string frame_text(uint32_t frame) { return frame == UINT32_MAX ? "none" : std::to_string(frame); }

// Used for messages alone. The stream keeps six significant digits, so 123.456789 prints as
// 123.457, while the comparison in expect works on the full double.
std::string variable_text(const Variable& v) {
  if (v.is_integer) return hex(v.word);
  std::ostringstream out;
  out << v.real;
  return out.str();
}

class Runner {
 public:
  Runner(Gauge& gauge, const ScenarioOptions& options, std::ostream& out)
      : gauge_(gauge), options_(options), out_(out) {}

  void line(const std::vector<std::string>& w) {
    const std::string& verb = w[0];
    // The count includes the verb itself: need(3) accepts "click 10 20" and otherwise reports that
    // two arguments are wanted.
    auto need = [&](size_t count) {
      if (w.size() != count) throw ScenarioError("\"" + verb + "\" takes " + std::to_string(count - 1) + " argument(s)");
    };
    if (verb == "expect") {
      if (w.size() < 2) throw ScenarioError("\"expect\" needs something to expect");
      expect(w);
      return;
    }
    // Each action starts with an empty log, so the log never outgrows one
    // action and "expect calls" and "expect event" see only the last one.
    gauge_.clear_log();
    // These are the starting points for step() and expect(), and go back to 0 because the log has
    // just been emptied.
    calls_from_ = 0;
    events_from_ = 0;
    callbacks_from_ = 0;
    // Without this an area hit by an earlier click would still be reported after an unrelated
    // action.
    last_area_.reset();
    if (verb == "install") {
      if (w.size() > 2) throw ScenarioError("\"install\" takes at most one argument");
      gauge_.install(w.size() == 2 ? word_arg(w[1], "an install argument") : 0);
    } else if (verb == "kill") {
      need(1);
      gauge_.kill();
    } else if (verb == "initialize") {
      need(1);
      gauge_.initialize();
    } else if (verb == "update") {
      need(1);
      gauge_.update();
    } else if (verb == "draw") {
      need(1);
      gauge_.draw();
    } else if (verb == "query") {
      need(1);
      gauge_.query();
    } else if (verb == "generate") {
      if (w.size() > 2) throw ScenarioError("\"generate\" takes at most one argument");
      // An omitted argument counts as 0, as it does for "install".
      gauge_.generate(w.size() == 2 ? word_arg(w[1], "a generate argument") : 0);
    } else if (verb == "set") {
      need(3);
      const uint32_t token = token_arg(w[1]);
      // The token is looked up first because the variable's own kind decides how the value text is
      // read.
      gauge_.set_variable(token, value_arg(token, w[1], w[2]));
    } else if (verb == "refresh") {
      need(1);
      gauge_.refresh();
      if (options_.verbose) out_ << "  shows " << printable(joined(gauge_.texts(), " ")) << "\n";
    } else if (verb == "click") {
      need(3);
      const int x = int_arg(w[1], "x"), y = int_arg(w[2], "y");
      // The panel host passes on only clicks on the panel.
      if (const auto panel = gauge_.panel_size()) {
        // The bounds are half open: on a panel 100 wide, x may be 0 to 99. A gauge that reports no
        // panel size gets the click unchecked.
        const auto [width, height] = *panel;
        if (x < 0 || y < 0 || x >= width || y >= height)
          throw ScenarioError("click at " + w[1] + "," + w[2] + " is outside the panel (" + std::to_string(width) +
                              " x " + std::to_string(height) + ")");
      }
      ClickResult result = gauge_.click(x, y);
      last_area_ = result.area;
      // Stays true for the rest of the run, whereas last_area_ is cleared by the next action.
      // After a click and then an update, "expect area" therefore runs and sees "none".
      clicked_ = true;
      if (options_.verbose) {
        out_ << "  ";
        if (!result.area) out_ << "no area";
        else out_ << "area " << *result.area << (result.handler_ran ? " handler ran" : "");
        for (const SentEvent& e : result.events) out_ << ", sent " << event_name(e.id) << " " << hex(e.value);
        out_ << "\n";
      }
    } else if (verb == "stack-alignment") {
      need(2);
      int k = int_arg(w[1], "an alignment 0 to 3");
      // Checked while still signed, since a negative number would turn into a huge one in the cast
      // to unsigned.
      if (k < 0 || k > 3) throw ScenarioError("expected an alignment 0 to 3, got \"" + w[1] + "\"");
      gauge_.machine().set_stack_alignment(unsigned(k));
    } else if (verb == "x87-control-word") {
      need(2);
      uint32_t word = word_arg(w[1], "an x87 control word");
      // The cast below keeps 16 bits, so 0x1037F would quietly become 0x037F without this check.
      if (word > 0xFFFF) throw ScenarioError("expected a 16-bit x87 control word, got \"" + w[1] + "\"");
      gauge_.machine().set_x87_control_word(uint16_t(word));
    } else if (verb == "snapshot") {
      if (w.size() != 2 && w.size() != 3) throw ScenarioError("\"snapshot\" takes a file and an optional scale");
      int scale = w.size() == 3 ? int_arg(w[2], "a scale") : 1;
      write_png(gauge_.picture(), w[1], scale);
    } else {
      throw ScenarioError("unknown command \"" + verb + "\"");
    }
  }

  int expectations() const { return expectations_; }

  // What the line just run did, for the transcript.
  model::TranscriptStep step(const std::string& line) const {
    // Describes the action line() has just run, so it has to be called before the next action
    // clears the log. The line must hold at least one word, because words[0] is read below.
    model::TranscriptStep step;
    step.line = model::trim_line(line);
    uint32_t base = gauge_.base(), size = gauge_.image().size_of_image;
    const auto& log = gauge_.log();
    const auto& callbacks = gauge_.callbacks();
    size_t callback = callbacks_from_;
    // Merges two records into one sequence. A callback with after_calls equal to 1 is written
    // after the first host call and before the second. The index runs one past the last call so
    // that callbacks made after it are written too.
    for (size_t i = calls_from_; i <= log.size(); ++i) {
      for (; callback < callbacks.size() && callbacks[callback].after_calls <= i; ++callback)
        step.calls.push_back(callbacks[callback].text());
      if (i < log.size())
        step.calls.push_back("call " + model::transcript_call(std::string(log[i].operation),
                                                              {log[i].args().begin(), log[i].args().end()}, base,
                                                              size, gauge_.host_record()));
    }
    std::vector<std::string> words = model::split_words(line);
    step.clicked = words[0] == "click";
    step.area = last_area_;
    step.refreshed = words[0] == "refresh";
    // What the gauge shows is recorded for "refresh" alone; after other actions texts, frames and
    // flags stay empty.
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
    // The current value is fetched for its kind and then overwritten, so the result has the same
    // kind as the variable it is meant for.
    Variable value = gauge_.value_of(token);
    if (value.is_integer) {
      const auto word = model::packed_value(text);
      if (!word) throw ScenarioError(model::value_refusal(name, true, text));
      value.word = *word;
    } else {
      const auto real = model::double_value(text);
      if (!real) throw ScenarioError(model::value_refusal(name, false, text));
      value.real = *real;
    }
    return value;
  }

  uint32_t token_arg(const std::string& text) const {
    auto token = gauge_.declarations().token(text);
    // The message suggests a close declared name or tells how to declare the variable.
    if (!token) throw ScenarioError(undeclared_variable(text, gauge_.declaration_file(), &gauge_.declarations()));
    return *token;
  }
  std::string event_name(uint32_t id) const { return gauge_.declarations().event_name(id); }

  void fail(const std::string& what, const std::string& expected, const std::string& got) {
    throw ScenarioError("expected " + what + " " + expected + ", got " + got);
  }

  size_t string_index(size_t n, uint32_t kind) {
    // Counts from 1 among elements of one kind, but returns the position among all elements. With
    // kinds 2, 4, 2, window 2 is element index 2. A number of 0, or a negative one turned huge by
    // the cast, matches nothing and ends in the error.
    size_t seen = 0;
    for (size_t i = 0; i < gauge_.elements().size(); ++i)
      if (gauge_.elements()[i].kind == kind && ++seen == n) return i;
    throw ScenarioError("the gauge has no " + std::string(kind == 2 ? "window " : "knob ") + std::to_string(n));
  }

  void expect(const std::vector<std::string>& w) {
    // Counted before the check is made. A failed check ends the run, so the total printed at the
    // end holds met expectations alone.
    ++expectations_;
    const std::string& what = w[1];
    auto need = [&](size_t count) {
      if (w.size() != count) throw ScenarioError("\"expect " + what + "\" takes " + std::to_string(count - 2) + " argument(s)");
    };
    if (what == "texts") {
      need(3);
      // The texts are run together without separators, so "12" and "34" match the expected "1234"
      // just as "1234" in one window does.
      std::string got = joined(gauge_.texts());
      if (got != w[2]) fail("texts", "\"" + w[2] + "\"", "\"" + got + "\"");
    } else if (what == "text") {
      need(4);
      size_t index = string_index(size_t(int_arg(w[2], "a window number")), 2);
      // A window without text reads as "(nothing)", which a script can expect by writing exactly
      // that.
      std::string got = gauge_.text_of(index).value_or("(nothing)");
      if (got != w[3]) fail("window " + w[2] + " to show", "\"" + w[3] + "\"", "\"" + got + "\"");
    } else if (what == "frames") {
      std::vector<std::string> got;
      for (uint32_t f : gauge_.frames()) got.push_back(frame_text(f));
      // Any number of frames may follow, even none, which then demands an empty list. Comparison
      // is by text, so "03" does not match frame 3.
      std::vector<std::string> want(w.begin() + 2, w.end());
      if (got != want) fail("frames", joined(want, " "), joined(got, " "));
    } else if (what == "frame") {
      need(4);
      size_t index = string_index(size_t(int_arg(w[2], "a knob number")), 4);
      auto frame = gauge_.frame_of(index);
      std::string got = frame ? std::to_string(*frame) : "none";
      if (got != w[3]) fail("knob " + w[2] + " at frame", w[3], got);
    } else if (what == "event") {
      need(4);
      auto id = gauge_.declarations().event_id(w[2]);
      if (!id) throw ScenarioError(undeclared_event(w[2], gauge_.declaration_file(), &gauge_.declarations()));
      uint32_t value = word_arg(w[3], "an event value");
      std::vector<SentEvent> sent(gauge_.sent_events().begin() + long(events_from_), gauge_.sent_events().end());
      std::string got = sent.empty() ? "no event" : "";
      for (size_t i = 0; i < sent.size(); ++i) got += (i ? ", " : "") + event_name(sent[i].id) + " " + hex(sent[i].value);
      // Exactly one event must have been sent by the last action; the right event together with a
      // second one fails, and the message lists them all.
      if (sent.size() != 1 || sent[0].id != *id || sent[0].value != value)
        fail("one event", event_name(*id) + " " + hex(value), got);
    } else if (what == "no-event") {
      need(2);
      size_t count = gauge_.sent_events().size() - events_from_;
      if (count) fail("no event", "", std::to_string(count) + " event(s)");
    } else if (what == "area") {
      need(3);
      if (!clicked_) throw ScenarioError("\"expect area\" needs a click before it");
      std::string got = last_area_ ? std::to_string(*last_area_) : "none";
      if (got != w[2]) fail("the click to hit area", w[2], got);
    } else if (what == "variable") {
      need(4);
      const uint32_t token = token_arg(w[2]);
      const Variable v = gauge_.value_of(token);
      const Variable want = value_arg(token, w[2], w[3]);
      // NaN is unequal to itself, so an expected NaN is matched by testing for NaN. Other doubles
      // must be exactly equal, with no tolerance.
      const bool same = v.is_integer ? v.word == want.word
                                     : (std::isnan(want.real) ? std::isnan(v.real) : v.real == want.real);
      if (!same) fail("variable " + w[2] + " to be", w[3], variable_text(v));
    } else if (what == "flags") {
      need(4);
      int n = int_arg(w[2], "an element number");
      // Scripts number elements from 1, the gauge from 0, hence the n - 1 below.
      if (n < 1 || size_t(n) > gauge_.elements().size()) throw ScenarioError("the gauge has no element " + w[2]);
      uint32_t got = gauge_.draw_flags_of(size_t(n - 1));
      if (got != word_arg(w[3], "flags")) fail("element " + w[2] + " flags", w[3], hex(got));
    } else if (what == "calls") {
      std::vector<std::string> got;
      for (size_t i = calls_from_; i < gauge_.log().size(); ++i) got.emplace_back(gauge_.log()[i].operation);
      std::vector<std::string> want(w.begin() + 2, w.end());
      // Order and number of calls must both match, by operation name without arguments. With no
      // names given, the last action must have made no host call.
      if (got != want) fail("host calls", joined(want, " "), got.empty() ? "none" : joined(got, " "));
    } else {
      throw ScenarioError("unknown expectation \"" + what + "\"");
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

int run_scenario(Gauge& gauge, std::istream& script, const std::string& script_name, const ScenarioOptions& options,
                 std::ostream& out, std::ostream& err) {
  Runner runner(gauge, options, out);
  std::string text;
  int number = 0;
  while (std::getline(script, text)) {
    // Blank lines and comments are counted too, so the reported number is the one an editor shows.
    ++number;
    try {
      std::vector<std::string> words = model::split_words(text);
      if (words.empty() || words[0][0] == '#') continue;
      if (options.verbose) out << printable(text) << "\n";
      runner.line(words);
      // Expectations leave no step in the transcript. An action that throws leaves none either,
      // since control goes straight to a handler.
      if (options.transcript && model::is_action(words)) out << model::format_step(runner.step(text));
    } catch (const GuestFault& e) {
      // A fault in the module is worded apart from a failed expectation, though both end the run
      // with 1.
      err << script_name << ":" << number << ": module fault: " << printable(e.what()) << "\n";
      return 1;
    } catch (const std::exception& e) {
      err << script_name << ":" << number << ": " << printable(e.what()) << "\n";
      return 1;
    }
  }
  if (options.verbose) out << script_name << ": " << runner.expectations() << " expectations met\n";
  return 0;
}

}  // namespace gaugehost
