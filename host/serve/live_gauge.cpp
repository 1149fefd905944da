/*
 * Loads one gauge module and runs it for the live page, keeping its log, its newest picture and a
 * recording of the session as a scenario. Clicks, variable changes and refreshes lock mutex_,
 * check that the gauge still runs and go through act(), which runs the action, collects the
 * gauge's records into the log, refreshes, and records the expectations. An exception there ends
 * in stop(), which sets error_, and further actions are refused with 409 until restart() loads the
 * module anew. Rendering is put off until picture_png() is asked. Helpers such as start(), act()
 * and state_locked() expect the lock to be held.
 */
#include "serve/live_gauge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "gauge/layout.h"
#include "gauge/names.h"
#include "gauge/value_text.h"
#include "model/scenario_writer.h"
#include "model/variable_value.h"
#include "render/renderer.h"
#include "serve/request_body.h"

namespace gaugehost {

using nlohmann::json;

namespace {

std::string area_kind(uint32_t kind) {
  switch (kind) {
    case layout::mouse_area::kind_trailing: return "trailing";
    case layout::mouse_area::kind_parent: return "parent";
    case layout::mouse_area::kind_child: return "child";
    case layout::mouse_area::kind_end: return "end";
  }
  return "kind " + std::to_string(kind);
}

// Takes the exception by reference, so the casts see its real type. The message is set for every
// kind, and require_running() and scenario() rely on it.
json error_json(const std::string& context, const std::exception& error) {
  json out = {{"message", error.what()}, {"during", context}};
  if (auto* fault = dynamic_cast<const GuestFault*>(&error)) {
    out["kind"] = "module fault";
    out["routine"] = fault->routine;
    out["address"] = hex(fault->address);
    out["problem"] = fault->problem;
  } else if (dynamic_cast<const LoadError*>(&error)) {
    out["kind"] = "load error";
  } else {
    out["kind"] = "error";
  }
  return out;
}

// A picture's description as text: two refreshes that would draw the same
// give the same key, so the version moves only when the picture would change.
std::string picture_key(const Picture& picture) {
  std::string key = std::to_string(picture.width) + "x" + std::to_string(picture.height);
  for (const DrawOp& op : picture.ops) {
    char text[96];
    if (const auto* bitmap = std::get_if<DrawBitmap>(&op)) {
      // A bitmap counts by its address, not its pixels, so keys compare only within one loaded
      // gauge; restart() clears the old key.
      std::snprintf(text, sizeof text, "|b%p,%d,%d,%d", static_cast<const void*>(bitmap->dib), bitmap->x, bitmap->y,
                    int(bitmap->black_transparent));
      key += text;
    } else {
      const auto& t = std::get<DrawText>(op);
      // The text's length goes before it, so a comma or a bar inside a text cannot pass for the
      // next field: "1,2" goes in as 3:1,2.
      std::snprintf(text, sizeof text, "|t%d,%d,%d,%d,%d,%u,%u,%zu:", t.x, t.y, t.width, t.height, t.font_weight,
                    t.fore_colour, t.format, t.text.size());
      key += text + t.text + "," + t.font_face;
    }
  }
  return key;
}

}  // namespace

// A module that fails to load or start still yields an object: start() catches the exception and
// leaves the gauge stopped with its error.
LiveGauge::LiveGauge(std::string file, const Gauge::Options& options, int scale, std::optional<Carried> carried)
    : file_(std::move(file)), options_(options), scale_(scale) {
  std::lock_guard lock(mutex_);
  start(carried);
}

LiveGauge::~LiveGauge() = default;

void LiveGauge::start(const std::optional<Carried>& carried) {
  const std::string context = carried ? "restart" : "start";
  if (carried) {
    restarts_ = carried->restarts + 1;
    restart_why_ = carried->why;
  }
  add("action", context, (carried ? carried->why + ": " : "") + "load " + file_ + ", install, initialize, refresh");
  // The recording begins anew with each start, so it replays from a fresh load; the log goes on.
  scenario_ = {"# A session on gaugehost's live page with " + std::filesystem::path(file_).filename().string() +
                   ", recorded as it ran:",
               "# each action, then what it produced as expectations.",
               "install", "initialize"};
  last_outcome_.clear();
  recorded_actions_ = 0;
  try {
    gauge_ = Gauge::open(file_, options_);
    gauge_->install(0);
    gauge_->initialize();
    collect(context);
    if (carried) {
      std::string kept;
      for (const auto& [token, value] : carried->variables) {
        // A token without a declaration is skipped. The value is read back after it is set,
        // because the log and the scenario show what the gauge now holds, which may differ in form
        // from the carried double.
        if (!names().variable(token)) continue;
        gauge_->set_variable(token, value);
        Variable now = gauge_->value_of(token);
        kept += (kept.empty() ? "" : ", ") + names().token_name(token) + " = " + value_text(names(), token, now);
        record("set " + names().token_name(token) + " " + value_text(names(), token, now));
      }
      add("note", context, kept.empty() ? "no declared variable to keep" : "variables kept: " + kept);
    }
    refresh_and_describe();
    record("refresh");
    record_outcome(true);
  } catch (const std::exception& e) {
    stop(context, e);
  }
}

// A null error_ means the gauge has not stopped. Callers hold mutex_ already, as this reads the
// state without locking.
void LiveGauge::require_running() const {
  if (!error_.is_null()) throw ApiError(409, "the gauge is stopped: " + error_["message"].get<std::string>());
  if (unloaded_) throw ApiError(409, "the gauge is unloaded: the server is stopping");
}

json LiveGauge::unload() {
  std::lock_guard lock(mutex_);
  if (gauge_ && error_.is_null() && !unloaded_) {
    // Set before the module runs: if its unload faults, a second call must not run it again. A
    // stopped gauge is skipped and just has its state returned.
    unloaded_ = true;
    add("action", "unload", "unload: module_deinit, library entry routine (detach)");
    try {
      gauge_->unload();
      collect("unload");
    } catch (const std::exception& e) {
      stop("unload", e);
    }
  }
  return {{"gauge", state_locked()}};
}

void LiveGauge::add(std::string kind, std::string context, std::string text, std::string event,
                    std::optional<uint32_t> value) {
  log_.add({.seq = 0,
            .kind = std::move(kind),
            .context = std::move(context),
            .text = std::move(text),
            .event = std::move(event),
            .value = value});
}

// Moves what the gauge recorded since the last collection into the page's
// log, naming events and tokens, and empties the gauge's own records so a
// long session does not grow them without end.
void LiveGauge::collect(const std::string& context) {
  // stop() comes here after a failed open too, when there is no gauge yet.
  if (!gauge_) return;
  for (const HostCall& call : gauge_->log()) {
    const std::span<const uint32_t> args = call.args();
    if (call.operation == "send_event" && args.size() == 2) {
      std::string event = names().event_name(args[0]);
      add("event", context, "send_event(" + event + ", " + event_value_text(names(), args[0], args[1]) + ")", event,
          args[1]);
    } else if (call.operation == "area_event" && args.size() == 1) {
      std::string event = names().event_name(args[0]);
      add("event", context, "area_event(" + event + "): the host sends the area's own event", event);
    } else {
      add("call", context, call.text());
    }
  }
  for (const std::string& note : gauge_->notes()) add("note", context, note);
  for (const std::string& warning : gauge_->warnings()) add("warning", context, warning);
  gauge_->clear_log();
}

// Collects first, so the calls that led to the fault stand before it in the log. gauge_ is kept,
// so state_locked() can still describe a stopped gauge; error_ is what makes later actions fail.
void LiveGauge::stop(const std::string& context, const std::exception& error) {
  collect(context);
  error_ = error_json(context, error);
  add("fault", context, error.what());
}

// One host frame, and what it would draw: a picture whose description
// changed gets a new version and is drawn when someone asks for it.
void LiveGauge::refresh_and_describe() {
  gauge_->refresh();
  ++refreshes_;
  Picture picture = gauge_->picture();
  collect("refresh");
  width_ = picture.width;
  height_ = picture.height;
  std::string key = picture_key(picture);
  // Only the newest picture waits to be drawn: three changes between two requests raise the
  // version by 3 but cost one rendering.
  if (key != picture_key_) {
    picture_key_ = std::move(key);
    picture_ = std::move(picture);
    ++picture_version_;
  }
}

void LiveGauge::record(std::string line) {
  // act() counts an action before recording it, so action number kScenarioActions is still written
  // in full and the lines of the next one are dropped.
  if (recorded_actions_ > kScenarioActions) return;
  scenario_.push_back(std::move(line));
}

// The expectations after a refresh: texts and frames, written when they
// changed since the last ones written or `always`.
void LiveGauge::record_outcome(bool always) {
  std::string outcome;
  std::vector<std::string> texts = gauge_->texts();
  std::string joined;
  for (const std::string& text : texts) joined += text;
  if (!texts.empty()) outcome += "expect texts " + model::quoted_text(joined) + "\n";
  std::vector<uint32_t> frames = gauge_->frames();
  if (!frames.empty()) {
    outcome += "expect frames";
    for (uint32_t f : frames) outcome += " " + (f == UINT32_MAX ? std::string("none") : std::to_string(f));
    outcome += "\n";
  }
  // The flags of every element below the root that is not a text window or
  // a knob (a lamp): what a gauge shows or hides by its HIDDEN bit.
  const std::vector<ElementInfo>& elements = gauge_->elements();
  for (size_t i = 0; i < elements.size(); ++i)
    if (elements[i].depth > 0 && elements[i].kind == layout::element::kind_static_image) {
      char flags[16];
      std::snprintf(flags, sizeof flags, "0x%X", gauge_->draw_flags_of(i));
      outcome += "expect flags " + std::to_string(i + 1) + " " + flags + "\n";
    }
  // The comparison is made with the final newline still on, so last_outcome_ has to be saved
  // before that newline is removed below.
  if (!always && outcome == last_outcome_) return;
  last_outcome_ = outcome;
  if (!outcome.empty()) {
    // scenario() ends each entry with a newline, so the last one goes here; the lines before it
    // stay together as one entry.
    outcome.pop_back();
    record(outcome);
  }
}

// The common path of click(), set_variable() and refresh(). The caller holds mutex_ and has passed
// require_running(). Any std::exception from the body or the refresh stops the gauge, so bad input
// must be refused before this is called.
template <typename Body>
json LiveGauge::act(const std::string& context, const std::string& action, Body body) {
  add("action", context, action);
  json result = json::object();
  try {
    // Counted first, so record() already drops the lines of the action past the limit. The note is
    // pushed directly, since record() would drop it too, and the equality test writes it once.
    if (++recorded_actions_ == kScenarioActions + 1)
      scenario_.push_back("# The recording stopped here, after " + std::to_string(kScenarioActions) + " actions.");
    result = body(*gauge_);
    collect(context);
    refresh_and_describe();
    record("refresh");
    // An automatic refresh that changes nothing writes no expectations; an action someone asked
    // for writes them even when they are unchanged.
    record_outcome(context != "auto-refresh");
  } catch (const std::exception& e) {
    stop(context, e);
    throw ApiError(409, error_["message"].get<std::string>());
  }
  result["gauge"] = state_locked();
  return result;
}

json LiveGauge::click(int64_t x, int64_t y) {
  std::lock_guard lock(mutex_);
  require_running();
  // On a 200 x 100 panel the last valid point is 199,99. The check comes before the casts to int,
  // which could otherwise cut a large number down to a valid one.
  if (x < 0 || y < 0 || x >= width_ || y >= height_)
    throw ApiError(400, "click at " + std::to_string(x) + "," + std::to_string(y) + " is outside the panel (" +
                            std::to_string(width_) + " x " + std::to_string(height_) + ")");
  std::string action = "click at " + std::to_string(x) + "," + std::to_string(y);
  return act("click", action, [&](Gauge& gauge) {
    // Written before the click runs, so if the module faults the scenario still holds the action
    // that caused it.
    record("click " + std::to_string(x) + " " + std::to_string(y));
    ClickResult click = gauge.click(int(x), int(y));
    record(click.area ? "expect area " + std::to_string(*click.area) : "expect area none");
    if (click.events.empty()) record("expect no-event");
    // With two or more events neither expectation is written; the reply below lists them all.
    if (click.events.size() == 1)
      record("expect event " + names().event_name(click.events[0].id) + " " +
             event_value_text(names(), click.events[0].id, click.events[0].value));
    json events = json::array();
    for (const SentEvent& e : click.events)
      events.push_back({{"id", e.id},
                        {"name", names().event_name(e.id)},
                        {"value", e.value},
                        {"text", event_value_text(names(), e.id, e.value)},
                        {"from_area", e.from_area}});
    json area = click.area ? json(*click.area) : json(nullptr);
    return json{{"area", area}, {"handler_ran", click.handler_ran}, {"events", events}};
  });
}

json LiveGauge::set_variable(uint32_t token, const json& value) {
  std::lock_guard lock(mutex_);
  require_running();
  std::vector<uint32_t> tokens = gauge_->tokens();
  if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) {
    std::string known;
    for (uint32_t t : tokens) known += (known.empty() ? "" : ", ") + names().token_name(t);
    throw ApiError(404, "the gauge has no variable " + names().token_name(token) + "; its variables: " +
                            (known.empty() ? "none" : known));
  }
  if (!value.is_number() && !value.is_string())
    throw ApiError(400, "value must be a number or a string such as \"0x1234\" or \"1.5\", got " + brief(value));
  // Text meets the same rule as a scenario's `set`; a JSON number, the same
  // rule for its value (4660 and 4660.0 are one number in JSON; 1.5 is none
  // for a packed variable).
  const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  const std::string name = names().token_name(token);
  // Starts from the current value, whose is_integer decides both how the input is read and which
  // member is set.
  Variable variable = gauge_->value_of(token);
  if (variable.is_integer) {
    const auto word = value.is_number_float() ? model::packed_value(value.get<double>()) : model::packed_value(text);
    if (!word) throw ApiError(400, model::value_refusal(name, true, brief_text(text)));
    variable.word = *word;
  } else {
    const auto real = value.is_number() ? std::optional<double>(value.get<double>()) : model::double_value(text);
    if (!real) throw ApiError(400, model::value_refusal(name, false, brief_text(text)));
    if (!std::isfinite(*real)) throw ApiError(400, name + " takes a finite number on the page, not " + brief(value));
    variable.real = *real;
  }
  // Made from the converted value, not the user's text, so the log and the scenario show one form
  // whatever was typed.
  const std::string shown = value_text(names(), token, variable);
  std::string action = "set " + names().token_name(token) + " = " + shown;
  return act("variables", action, [&](Gauge& gauge) {
    record("set " + names().token_name(token) + " " + shown);
    gauge.set_variable(token, variable);
    return json::object();
  });
}

json LiveGauge::refresh(bool automatic) {
  std::lock_guard lock(mutex_);
  require_running();
  const char* what = automatic ? "auto-refresh" : "refresh";
  return act(what, what, [](Gauge&) { return json::object(); });
}

// The values are read while the old gauge still exists, and it is destroyed before start() opens
// the module again. The undrawn picture goes with it, since its operations point to bitmaps.
// Clearing the key makes the first refresh a new version even if it looks the same. png_ stays, so
// a restart that fails can still show the last drawn picture.
json LiveGauge::restart(const std::string& why) {
  std::lock_guard lock(mutex_);
  Carried carried;
  carried.why = why;
  carried.restarts = restarts_;
  if (gauge_)
    for (const auto& [token, variable] : gauge_->values()) carried.variables[token] = variable.as_double();
  gauge_.reset();
  error_ = nullptr;
  picture_.reset();
  picture_key_.clear();
  start(carried);
  return {{"gauge", state_locked()}};
}

std::string LiveGauge::picture_png() {
  std::lock_guard lock(mutex_);
  // Draws only when a changed picture waits, else returns the PNG kept from last time. picture_ is
  // dropped after rendering, so a rendering that throws can be tried again.
  if (picture_) {
    std::vector<uint8_t> bytes = render_png(*picture_, scale_);
    png_.assign(bytes.begin(), bytes.end());
    picture_.reset();
  }
  if (png_.empty()) throw ApiError(404, "the gauge has drawn no picture");
  return png_;
}

json LiveGauge::log(uint64_t since, size_t limit) {
  std::lock_guard lock(mutex_);
  return log_.page(since, limit);
}

std::string LiveGauge::scenario() {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const std::string& line : scenario_) text += line + "\n";
  if (!error_.is_null()) text += "# The gauge stopped here: " + error_["message"].get<std::string>() + "\n";
  return text;
}

// Without a gauge there are no declarations, and an empty set spares callers the test. Otherwise
// the reference comes from gauge_, so it is used under the lock and not kept across a restart.
const Declarations& LiveGauge::names() const {
  static const Declarations none;
  return gauge_ ? gauge_->declarations() : none;
}

std::string LiveGauge::declaration_file() const {
  return declaration_path(std::filesystem::path(file_).filename().string());
}

std::optional<uint32_t> LiveGauge::token_named(const std::string& name_or_number) {
  std::lock_guard lock(mutex_);
  return names().token(name_or_number);
}

// The body runs while mutex_ is held, so other requests wait for it. Without a loaded gauge it is
// not run at all.
void LiveGauge::with_gauge(const std::function<void(Gauge&)>& body) {
  std::lock_guard lock(mutex_);
  if (gauge_) body(*gauge_);
}

json LiveGauge::state() {
  std::lock_guard lock(mutex_);
  return state_locked();
}

// Expects mutex_ to be held: act(), unload() and restart() call it in the middle of their work,
// where state() would lock again.
json LiveGauge::state_locked() {
  json out = {
      {"file", file_},
      {"name", gauge_ ? gauge_->name() : std::filesystem::path(file_).stem().string()},
      {"status", error_.is_null() ? "running" : "stopped"},
      {"error", error_},
      {"refreshes", refreshes_},
      {"log_end", log_.end()},
      {"restart", restarts_ ? json{{"count", restarts_}, {"why", restart_why_}} : json(nullptr)},
  };
  out["picture"] = picture_version_ == 0 ? json(nullptr)
                                : json{{"version", picture_version_}, {"width", width_}, {"height", height_},
                                       {"scale", scale_}};
  json variables = json::array(), texts = json::array(), elements = json::array(), areas = json::array();
  // Without a gauge the four lists stay empty but present, so a reader finds the same keys after a
  // failed load.
  if (gauge_) {
    for (uint32_t token : gauge_->tokens()) {
      Variable v = gauge_->value_of(token);
      variables.push_back({{"token", token},
                           {"number", names().token_number(token)},  // as declared: 0x7A01 or 31233
                           {"name", names().token_name(token)},
                           {"integer", v.is_integer},
                           {"value", v.is_integer ? json(v.word) : json(v.real)},
                           {"text", value_text(names(), token, v)}});
      if (const VariableDeclaration* declared = names().variable(token); declared && !declared->meaning.empty())
        variables.back()["meaning"] = declared->meaning;
    }
    for (const std::string& text : gauge_->texts()) texts.push_back(text);
    for (size_t i = 0; i < gauge_->elements().size(); ++i) {
      const ElementInfo& e = gauge_->elements()[i];
      // The flags from the element list serve when the live read throws, so one unreadable element
      // does not spoil the whole description.
      uint32_t flags = e.draw_flags;
      try {
        flags = gauge_->draw_flags_of(i);  // live: the module may change it
      } catch (const std::exception&) {
      }
      json element = {{"number", i + 1},      {"kind", e.kind_name()}, {"x", e.x},
                      {"y", e.y},             {"depth", e.depth},      {"draw_flags", flags},
                      {"hidden", bool(flags & layout::element::hidden)}};
      if (e.kind == layout::element::kind_string) {
        element["width"] = e.width;
        element["height"] = e.height;
        if (auto text = gauge_->text_of(i)) element["text"] = *text;
      } else {
        element["bitmap_id"] = e.bitmap_id;
        if (auto frame = gauge_->frame_of(i)) element["frame"] = *frame;
      }
      if (e.token) element["token"] = names().token_name(e.token);
      elements.push_back(element);
    }
    for (size_t i = 0; i < gauge_->mouse_areas().size(); ++i) {
      const MouseAreaInfo& a = gauge_->mouse_areas()[i];
      // A handler or event of 0 is given as null, so a reader can tell none from a real one.
      areas.push_back({{"number", i + 1},
                       {"kind", area_kind(a.kind)},
                       {"x", a.x},
                       {"y", a.y},
                       {"width", a.width},
                       {"height", a.height},
                       {"handler", a.handler ? json(hex(a.handler)) : json(nullptr)},
                       {"event", a.event_id ? json(names().event_name(a.event_id)) : json(nullptr)}});
    }
  }
  out["variables"] = variables;
  out["texts"] = texts;
  out["elements"] = elements;
  out["mouse_areas"] = areas;
  return out;
}

}  // namespace gaugehost
