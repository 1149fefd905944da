/*
 * Turns scenario text into steps, one line at a time, and stops at the first line it cannot
 * accept. read_scenario splits a line with split_words, read_step and read_expect check its words
 * and fill the step, and a ScenarioProtocol that lives for the whole read decides whether the step
 * may follow the earlier ones. The helpers throw Refused; read_scenario turns that into the
 * scenario's refusal and returns it with the steps accepted so far.
 */
#include "model/scenario_reader.h"

#include <cstdlib>
#include <istream>
#include <stdexcept>

#include "gauge/names.h"
#include "model/panel_model.h"
#include "model/scenario_protocol.h"
#include "model/variable_value.h"

namespace gaugehost::model {

namespace {

// A type of its own, so that read_scenario's catch around read_step takes just these and lets
// other exceptions pass to the caller.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

uint32_t word_arg(const std::string& text, const char* what) {
  auto value = parse_word(text);
  if (!value) throw Refused(std::string("expected ") + what + ", got \"" + text + "\"");
  return *value;
}

// strtol must use up the whole text, so 12a is refused; empty text needs its own test because end
// then already points at the terminator. A value too big for long comes back clamped and falls
// outside the limits.
int int_arg(const std::string& text, const char* what) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || value < -100000 || value > 100000)
    throw Refused(std::string("expected ") + what + ", got \"" + text + "\"");
  return int(value);
}

void read_expect(ScenarioStep& step) {
  const std::vector<std::string>& w = step.words;
  if (w.size() < 2) throw Refused("\"expect\" needs something to expect");
  const std::string& what = w[1];
  // The count includes "expect" and the name after it, so need(4) means two arguments.
  auto need = [&](size_t count) {
    if (w.size() != count) throw Refused("\"expect " + what + "\" takes " + std::to_string(count - 2) + " argument(s)");
  };
  if (what == "texts") {
    need(3);
    step.expect = ExpectKind::texts;
  } else if (what == "text") {
    need(4);
    step.expect = ExpectKind::text;
    step.number = int_arg(w[2], "a window number");
  } else if (what == "frames") {
    // No count is checked, so any number of words may follow; they stay in step.words.
    step.expect = ExpectKind::frames;
  } else if (what == "frame") {
    need(4);
    step.expect = ExpectKind::frame;
    step.number = int_arg(w[2], "a knob number");
  } else if (what == "event") {
    need(4);
    step.expect = ExpectKind::event;
    // As a packed variable takes it, so a negative integer reads as it is shown.
    const auto value = packed_value(w[3]);
    if (!value)
      throw Refused("expected an event value (an integer from -2147483648 to 4294967295), got \"" + w[3] + "\"");
    step.value = *value;
  } else if (what == "no-event") {
    need(2);
    step.expect = ExpectKind::no_event;
  } else if (what == "area") {
    need(3);
    step.expect = ExpectKind::area;
  } else if (what == "variable") {
    need(4);
    step.expect = ExpectKind::variable;
  } else if (what == "flags") {
    need(4);
    step.expect = ExpectKind::flags;
    step.number = int_arg(w[2], "an element number");
    step.value = word_arg(w[3], "flags");
  } else if (what == "calls") {
    step.expect = ExpectKind::calls;
  } else {
    throw Refused("unknown expectation \"" + what + "\"");
  }
}

void read_step(ScenarioStep& step) {
  const std::vector<std::string>& w = step.words;
  const std::string& verb = w[0];
  auto need = [&](size_t count) {
    if (w.size() != count) throw Refused("\"" + verb + "\" takes " + std::to_string(count - 1) + " argument(s)");
  };
  auto optional_word = [&](const char* what) {
    if (w.size() > 2) throw Refused("\"" + verb + "\" takes at most one argument");
    return w.size() == 2 ? word_arg(w[1], what) : 0u;
  };
  struct Plain {
    const char* verb;
    StepKind kind;
  };
  static const Plain plain[] = {{"kill", StepKind::kill},     {"initialize", StepKind::initialize},
                                {"update", StepKind::update}, {"draw", StepKind::draw},
                                {"query", StepKind::query},   {"refresh", StepKind::refresh}};
  for (const Plain& p : plain)
    if (verb == p.verb) {
      need(1);
      step.kind = p.kind;
      return;
    }
  if (verb == "expect") {
    step.kind = StepKind::expect;
    read_expect(step);
  } else if (verb == "install") {
    step.kind = StepKind::install;
    step.value = optional_word("an install argument");
  } else if (verb == "generate") {
    step.kind = StepKind::generate;
    step.value = optional_word("a generate argument");
  } else if (verb == "set") {
    // Both arguments are only counted here and stay in step.words as text.
    need(3);
    step.kind = StepKind::set;
  } else if (verb == "click") {
    need(3);
    step.kind = StepKind::click;
    step.x = int_arg(w[1], "x");
    step.y = int_arg(w[2], "y");
  } else if (verb == "stack-alignment") {
    need(2);
    step.kind = StepKind::stack_alignment;
    const int k = int_arg(w[1], "an alignment 0 to 3");
    // Tested while still signed: -1 cast first would become 4294967295.
    if (k < 0 || k > 3) throw Refused("expected an alignment 0 to 3, got \"" + w[1] + "\"");
    step.value = uint32_t(k);
  } else if (verb == "x87-control-word") {
    need(2);
    step.kind = StepKind::x87_control_word;
    step.value = word_arg(w[1], "an x87 control word");
    if (step.value > 0xFFFF) throw Refused("expected a 16-bit x87 control word, got \"" + w[1] + "\"");
  } else if (verb == "snapshot") {
    if (w.size() != 2 && w.size() != 3) throw Refused("\"snapshot\" takes a file and an optional scale");
    step.kind = StepKind::snapshot;
    step.number = w.size() == 3 ? int_arg(w[2], "a scale") : 1;
  } else {
    throw Refused("unknown command \"" + verb + "\"");
  }
}

}  // namespace

Scenario read_scenario(std::istream& in) {
  Scenario scenario;
  ScenarioProtocol protocol;
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    // Blank and comment lines count too, so a refusal carries the line's place in the whole input.
    ++number;
    ScenarioStep step;
    step.line = number;
    step.text = text;
    try {
      step.words = split_words(text);
    } catch (const std::exception& e) {
      // The last field is false here, where the line could not be split; the two refusals below
      // come after the split and pass true.
      scenario.refusal = ScenarioRefusal{number, text, e.what(), false};
      break;
    }
    // The empty test must come first, since words[0] needs a word. A comment is marked by a # that
    // starts the first word: "draw # note" has three words and is refused by need(1).
    if (step.words.empty() || step.words[0][0] == '#') continue;
    try {
      read_step(step);
    } catch (const Refused& e) {
      scenario.refusal = ScenarioRefusal{number, text, e.what(), true};
      break;
    }
    // Asked before take, which changes the state the answer rests on: a second install is refused
    // because the first one was taken.
    if (std::string why = protocol.refusal(step.kind, step.words[0]); !why.empty()) {
      scenario.refusal = ScenarioRefusal{number, text, std::move(why), true};
      break;
    }
    protocol.take(step.kind);
    scenario.steps.push_back(std::move(step));
  }
  return scenario;
}

}  // namespace gaugehost::model
