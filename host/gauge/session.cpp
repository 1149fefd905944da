// The gauge's life as the host drives it: the gauge routines, the host
// variables, refreshes, clicks, and the log of what the module did.
//
// A refresh is one chain of calls in one run of the emulator: gauge_update,
// each shown element's callbacks, gauge_draw, with the host's work between
// the calls (filling SourceVariables, fencing text buffers, reading back what
// a callback wrote) done where the machine hands control back. That work
// builds no strings and allocates nothing unless something is wrong.
#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>

#include "gauge/layout.h"
#include "gauge/names.h"
#include "gauge/state.h"
#include "gauge/value_text.h"
#include "model/host_variable.h"
#include "model/panel_model.h"
#include "model/text_buffer.h"
#include "model/variable_value.h"

namespace gaugehost {

namespace L = layout;

namespace {

constexpr uint32_t kMouseClickFlags = 0x20000000;  // handed to handlers as their second argument

// One host frame: gauge_update, then for every element not HIDDEN, in tree
// order, its SourceVariable filled and its callbacks called, then gauge_draw.
class RefreshChain : public CallChain {
 public:
  explicit RefreshChain(Gauge::State& s) : s_(s), memory_(*s.machine) {}

  // Phase and step are moved on before a call is handed out, so the next request resumes after
  // that call. An element that needs no call makes the loop go round again, which lets a run of
  // hidden or callback-free elements pass within one request.
  bool next(GuestCall& call) override {
    for (;;) {
      switch (phase_) {
        case Phase::update:
          phase_ = Phase::elements;
          return gauge_routine(L::gauge_header::on_update, "gauge_update", call);
        case Phase::elements:
          if (index_ == s_.elements.size()) {
            phase_ = Phase::draw;
            continue;
          }
          if (element_step(call)) return true;
          continue;
        case Phase::draw:
          phase_ = Phase::done;
          return gauge_routine(L::gauge_header::on_draw, "gauge_draw", call);
        case Phase::done: return false;
      }
    }
  }

  // pending_, set when the call was handed out, tells whose result this is. A routine's is
  // ignored; a callback's is traced first and then used.
  void returned(const CallOutcome& outcome) override {
    switch (pending_) {
      case Pending::routine: break;
      case Pending::source:
        trace(false, outcome.value);
        // The callback's answer replaces the value fill() returned. It then becomes an icon's
        // frame number or the argument of a string callback.
        value_ = outcome.value;
        break;
      case Pending::string:
        trace(true, outcome.value);
        // The buffer is read as soon as the callback returns, so a damaged guard is blamed on the
        // callback that has just run.
        read_text();
        break;
    }
  }

 private:
  enum class Phase { update, elements, draw, done };
  // Where the element at index_ stands.
  enum class Step { start, after_source, after_string };
  enum class Pending { routine, source, string };

  // Goes through routine_at, so a header field holding zero ends the refresh with a LoadError
  // instead of a call to address 0.
  bool gauge_routine(uint32_t field, const char* name, GuestCall& call) {
    pending_ = Pending::routine;
    call = GuestCall{.address = s_.routine_at(field, name), .args = {}, .returns = Returns::nothing, .routine = name};
    return true;
  }

  bool callback(uint32_t address, GuestArg argument, const std::string& name, Pending pending, GuestCall& call) {
    // Held in a member because the call is made only after this function and next() have returned;
    // a local array would be gone by then.
    argument_[0] = argument;
    pending_ = pending;
    call = GuestCall{.address = address, .args = argument_, .returns = Returns::floating, .routine = name};
    return true;
  }

  void trace(bool string, double result) {
    // after_calls is the log's size once the callback has returned, so services the callback
    // called itself are already counted in it.
    s_.callbacks.push_back(
        TracedCallback{.after_calls = s_.log.size(), .string = string, .element = index_, .result = result});
  }

  // Takes the element at index_ one step on; answers true with the call to
  // make, or false when the element is done (index_ then names the next).
  bool element_step(GuestCall& call) {
    // The steps fall through: without a source callback the code goes straight on to the
    // after_source part in the same call, and without a string callback straight on to reading the
    // text. Only a callback leaves the function early, with step_ already naming where to resume.
    const ElementInfo& e = s_.elements[index_];
    const bool is_string = e.kind == L::element::kind_string;
    if (step_ == Step::start) {
      // Cleared before the hidden test, so an element hidden since the last refresh doesn't keep
      // showing its old text or frame.
      s_.shown[index_] = {};
      // The flags are read from the module's memory at this moment, so a change made by
      // gauge_update or by an earlier element's callback counts in this same refresh. Elements
      // that are neither strings nor icons have nothing to fill and are passed over.
      if ((s_.draw_flags_of(index_) & L::element::hidden) || (!is_string && e.kind != L::element::kind_icon))
        return element_done();
      source_ = e.address + (is_string ? L::string_element::sources : L::icon::source);
      // This value stands as the result when the element has no source callback.
      value_ = fill(e.token);
      step_ = Step::after_source;
      if (e.source_callback)
        return callback(e.source_callback, source_, s_.source_callback_names[index_], Pending::source, call);
    }
    if (step_ == Step::after_source) {
      if (!is_string) {
        show_frame();
        return element_done();
      }
      // Fencing comes after the source callback and just before the string callback, so the string
      // callback starts from an empty buffer with whole guards.
      fence_buffer();
      step_ = Step::after_string;
      if (e.string_callback)
        return callback(e.string_callback, value_, s_.string_callback_names[index_], Pending::string, call);
      // With no string callback the freshly zeroed buffer is read: the element counts as having a
      // text, and that text is empty.
      read_text();
    }
    return element_done();
  }

  // Answers false so that element_step can return it directly; step_ must go back to start along
  // with the index, or the next element would skip its filling.
  bool element_done() {
    ++index_;
    step_ = Step::start;
    return false;
  }

  // Writes the host variable the element's source names into its
  // SourceVariable; answers the value as a double.
  double fill(uint32_t token) {
    // Called before the value is fetched and written, so the warning about an undeclared variable
    // is given even if the write then faults.
    s_.reading(token);
    const Variable value = s_.variables.value_of(token);
    s_.write_record(HostField::element_value, source_, source_ + L::source_variable::value, model::source_value(value),
                    index_);
    // A double even for a packed variable, since callbacks and frame numbers work on doubles here;
    // the record itself gets the bytes from source_value.
    return value.as_double();
  }

  // The element's two-byte buffer, zeroed between intact guards, handed to it.
  void fence_buffer() {
    // Set by install_elements for string elements. refresh() refuses to run until that service has
    // marked the gauge installed, so a string element has its buffer here.
    const uint32_t buffer = s_.text_buffers[index_];
    model::fence_text_buffer(memory_, buffer);
    const uint32_t element = s_.elements[index_].address;
    // The pointer is written again on each refresh, so one the module has changed meanwhile is put
    // back before the callback uses it.
    s_.write_record_word(HostField::text_buffer, element, element + L::string_element::string, buffer, index_);
  }

  void read_text() {
    const model::TextLeft left = model::read_text_buffer(memory_, s_.text_buffers[index_]);
    if (left.damaged)
      throw GuestFault(s_.machine->routine_at(s_.string_callback_names[index_], s_.elements[index_].string_callback),
                       s_.elements[index_].string_callback,
                       "wrote past its two-byte text buffer (byte at " + hex(*left.damaged) + ")");
    Gauge::State::Shown& shown = s_.shown[index_];
    shown.has_text = true;
    // Overwrites the whole array, its last byte included, so the terminator text_of() depends on
    // comes from left.text.
    std::memcpy(shown.text, left.text, sizeof shown.text);
  }

  void show_frame() {
    const double frame = value_;
    // The range test is negated so that NaN, which fails both comparisons, is refused as well. The
    // upper bound is 2 to the 32nd, which keeps the cast below in range. 3.0 passes and becomes
    // frame 3; 2.5 differs from its floor of 2 and -1 is below 0, so both leave a note and no
    // frame.
    if (!(frame >= 0 && frame < 4294967296.0) || frame != std::floor(frame)) {
      s_.notes.push_back(s_.elements[index_].label(index_) + ": frame " + std::to_string(frame) +
                         " is not a frame number; nothing drawn");
      return;
    }
    s_.shown[index_].has_frame = true;
    s_.shown[index_].frame = uint32_t(frame);
  }

  Gauge::State& s_;
  MachineMemory memory_;
  Phase phase_ = Phase::update;
  size_t index_ = 0;
  Step step_ = Step::start;
  Pending pending_ = Pending::routine;
  // Address of the current element's SourceVariable, set in the start step: fill() writes through
  // it and the source callback gets it as argument.
  uint32_t source_ = 0;
  double value_ = 0;  // the source's value, then the source callback's answer
  GuestArg argument_[1];
};

}  // namespace

// Reads the module's memory on each call rather than a stored copy; an element number past the end
// throws std::out_of_range from at().
uint32_t Gauge::State::draw_flags_of(size_t element) const {
  return machine->read32(elements.at(element).address + L::element::draw_flags);
}

uint32_t Gauge::State::routine_at(uint32_t field, const char* routine) const {
  const uint32_t address = machine->read32(header + field);
  if (address == 0) throw LoadError(std::string("the GaugeHeader has no ") + routine + " routine");
  return address;
}

// Each routine call is a host action of its own, unless it is part of one.
void Gauge::State::call_routine(uint32_t field, const char* routine, uint32_t argument, bool has_argument) {
  Action action(*machine);
  const GuestArg args[] = {argument};
  // The span has length 1 or 0, so routines without an argument are passed none and the
  // placeholder 0 is never seen by the module.
  machine->call(routine_at(field, routine), std::span(args, has_argument ? 1 : 0), Returns::nothing, routine);
}

void Gauge::install(uint32_t argument) { state_->call_routine(L::gauge_header::on_install, "gauge_install", argument, true); }
void Gauge::initialize() { state_->call_routine(L::gauge_header::on_initialize, "gauge_initialize", 0, false); }
void Gauge::update() { state_->call_routine(L::gauge_header::on_update, "gauge_update", 0, false); }
void Gauge::generate(uint32_t argument) {
  state_->call_routine(L::gauge_header::on_generate, "gauge_generate", argument, true);
}
void Gauge::draw() { state_->call_routine(L::gauge_header::on_draw, "gauge_draw", 0, false); }
void Gauge::query() { state_->call_routine(L::gauge_header::on_query, "gauge_query", 0, false); }
void Gauge::kill() { state_->call_routine(L::gauge_header::on_kill, "gauge_kill", 0, false); }

// Needs install_elements to have been called by the module, normally through install();
// kill_elements takes that state away again. The answer is the number of instructions this refresh
// ran, taken as the difference of the machine's running total.
uint64_t Gauge::refresh() {
  State& s = *state_;
  Action action(*s.machine);
  if (!s.installed) throw std::runtime_error("the gauge is not installed: install it before a refresh");
  const uint64_t before = s.machine->instructions_total();
  RefreshChain chain(s);
  s.machine->run(chain);
  return s.machine->instructions_total() - before;
}

// Outside a registered list, or where no area is hit, the click does nothing and the result
// carries no area. Otherwise the area's handler runs, or, if it has none, its event is recorded.
// result.area counts from 1.
ClickResult Gauge::click(int x, int y) {
  State& s = *state_;
  Action action(*s.machine);
  ClickResult result;
  if (!s.areas_registered) return result;
  const uint64_t before = s.machine->instructions_total();
  // A count rather than an iterator, because events added by the handler may make the vector
  // reallocate.
  const size_t events_before = s.events.size();
  if (std::optional<size_t> hit = model::hit_area(s.areas, x, y)) {
    const size_t i = *hit;
    const MouseAreaInfo a = s.areas[i];  // a copy: the handler may install another list
    result.area = i + 1;
    if (a.handler) {
      // y goes in the upper 16 bits and x in the lower: x = 10, y = 20 gives 0x0014000A. The mask
      // keeps the sign bits of a negative x out of y's half.
      const GuestArg args[] = {uint32_t(y) << 16 | (uint32_t(x) & 0xFFFF), kMouseClickFlags};
      const CallOutcome outcome = s.machine->call(a.handler, args, Returns::integer, s.handler_names[i]);
      if (outcome.eax != 1)
        throw GuestFault(s.machine->routine_at(s.handler_names[i], a.handler), a.handler,
                         "returned " + std::to_string(outcome.eax) + ", not 1");
      result.handler_ran = true;
    } else if (a.event_id) {
      // No handler means no send_event call to record this, so the host adds both the event and a
      // log entry itself. The final true sets it apart from events the module sends, which carry
      // false.
      s.events.push_back(SentEvent{a.event_id, 0, true});
      s.log.push_back(HostCall{.operation = "area_event", .words = {a.event_id}, .count = 1});
    }
  }
  result.events.assign(s.events.begin() + long(events_before), s.events.end());
  result.instructions = s.machine->instructions_total() - before;
  return result;
}

void Gauge::set_variable(uint32_t token, Variable value) { state_->variables.set(token, value); }

// The token's declaration decides the form stored. A value with no packed form throws before set()
// is reached, so the variable keeps its old value.
void Gauge::set_variable(uint32_t token, double value) {
  if (!state_->variables.packed(token)) {
    state_->variables.set(token, Variable{false, 0, value});
    return;
  }
  const auto word = model::packed_value(value);
  if (!word)
    throw std::invalid_argument(
        model::value_refusal(state_->options.declarations.token_name(token), true, double_text(value)));
  state_->variables.set(token, Variable{true, *word, 0});
}

Variable Gauge::value_of(uint32_t token) const { return state_->variables.value_of(token); }
const std::map<uint32_t, Variable>& Gauge::values() const { return state_->variables.values(); }

void Gauge::State::warn(std::string text) {
  // The callback must come first, since the next line moves the text away.
  if (options.on_warning) options.on_warning(text);
  warnings.push_back(std::move(text));
}

// The tests run in this order on purpose: only an undeclared, nonzero token reaches insert(),
// whose second is false when the token was already there, so each is warned of once.
void Gauge::State::reading(uint32_t token) {
  // Token 0 names no variable (a window of fixed text reads none): nothing to declare.
  if (token == 0 || options.declarations.variable(token) || !warned_tokens.insert(token).second) return;
  // Undeclared variables are doubles unless the caller stored a packed value itself.
  const Variable v = variables.value_of(token);
  const std::string how = (v.is_integer ? "a packed integer (" : "a double (") +
                          value_text(options.declarations, token, v) + ")";
  warn("the module reads host variable " + std::to_string(token) + ", which nothing declares: treated as " + how +
       "; declare it with --variable " + std::to_string(token) + "=packed:NAME or =double:NAME, or in " +
       declaration_file() + " beside the module");
}

std::vector<uint32_t> Gauge::tokens() const {
  // The set drops duplicates and puts the tokens in ascending order. Those from bound appear only
  // once the module has called bind_variable.
  std::set<uint32_t> tokens;
  for (const ElementInfo& e : state_->elements)
    if (e.token) tokens.insert(e.token);
  for (const auto& [source, token] : state_->bound) tokens.insert(token);
  return {tokens.begin(), tokens.end()};
}

bool Gauge::installed() const { return state_->installed; }
bool Gauge::areas_registered() const { return state_->areas_registered; }

// Empty when the element number is out of range, or when the last refresh left no text, as for a
// hidden element or an icon.
std::optional<std::string> Gauge::text_of(size_t element) const {
  if (element >= state_->shown.size() || !state_->shown[element].has_text) return std::nullopt;
  return std::string(state_->shown[element].text);
}

std::optional<uint32_t> Gauge::frame_of(size_t element) const {
  if (element >= state_->shown.size() || !state_->shown[element].has_frame) return std::nullopt;
  return state_->shown[element].frame;
}

uint32_t Gauge::draw_flags_of(size_t element) const { return state_->draw_flags_of(element); }

// Holds string elements only, so positions here aren't element numbers: for kinds image, string,
// icon, string it has two entries. A string not shown gives "", the same as an empty text.
std::vector<std::string> Gauge::texts() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < state_->elements.size(); ++i)
    if (state_->elements[i].kind == L::element::kind_string) out.push_back(text_of(i).value_or(""));
  return out;
}

std::vector<uint32_t> Gauge::frames() const {
  std::vector<uint32_t> out;
  // Icons only, in tree order; UINT32_MAX stands for an icon that has no frame, being hidden or
  // given an unusable number.
  for (size_t i = 0; i < state_->elements.size(); ++i)
    if (state_->elements[i].kind == L::element::kind_icon) out.push_back(frame_of(i).value_or(UINT32_MAX));
  return out;
}

const std::vector<HostCall>& Gauge::log() const { return state_->log; }
const std::vector<SentEvent>& Gauge::sent_events() const { return state_->events; }
const std::vector<std::string>& Gauge::notes() const { return state_->notes; }
const std::vector<TracedCallback>& Gauge::callbacks() const { return state_->callbacks; }
const std::vector<std::string>& Gauge::warnings() const { return state_->warnings; }

// Emptying the log also restarts the count that limits host service calls. The shown texts and
// frames stay, and so does warned_tokens, so a warning cleared here isn't given again for the same
// token.
void Gauge::clear_log() {
  State& s = *state_;
  s.log.clear();
  s.callbacks.clear();
  s.events.clear();
  s.notes.clear();
  s.warnings.clear();
}

std::string HostCall::text() const {
  std::string out = std::string(operation) + "(";
  for (size_t i = 0; i < count; ++i) out += (i ? ", " : "") + hex(words[i]);
  return out + ")";
}

std::string TracedCallback::text() const {
  return model::transcript_callback(string ? "string" : "source", element, result);
}

}  // namespace gaugehost
