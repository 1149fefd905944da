/*
 * Merges what a gauge's successive workers report into one lasting record and answers page
 * requests from it. count_on() fixes the offsets that turn a worker's own numbers into the
 * gauge's, so it must run before a new worker's first take_state() or take_log(). take_picture()
 * in turn must follow the state that describes its picture. answer() serves a read or returns
 * nullopt to pass it on, while stopped_reply() has a reply for every request. One mutex guards
 * state, log and picture.
 */
#include "serve/gauge_card.h"

#include <algorithm>
#include <filesystem>

#include "serve/page_text.h"

namespace gaugehost {

using nlohmann::json;

namespace {

// Needs a "picture" key, since the const operator[] does not add a missing one; 0 stands for a
// null picture.
uint64_t picture_version(const json& state) {
  const json& picture = state["picture"];
  return picture.is_object() ? picture["version"].get<uint64_t>() : 0;
}

}  // namespace

GaugeCard::GaugeCard(const std::string& file, size_t index) : index_(index) {
  state_ = {{"file", file},         {"name", std::filesystem::path(file).stem().string()},
            {"status", "stopped"},  {"error", nullptr},
            {"refreshes", 0},       {"log_end", 0},
            {"restart", nullptr},   {"picture", nullptr},
            {"variables", json::array()}, {"texts", json::array()},
            {"elements", json::array()},  {"mouse_areas", json::array()},
            {"index", index}};
  make_page_text(state_);  // a file name need not be UTF-8
}

std::string GaugeCard::state_text() {
  std::lock_guard lock(mutex_);
  return state_.dump();
}

json GaugeCard::state() {
  std::lock_guard lock(mutex_);
  return state_;
}

bool GaugeCard::has_picture() {
  std::lock_guard lock(mutex_);
  return state_["picture"].is_object();
}

// With picture_offset_ at 7, a worker's version 2 is stored as 9. log_end is replaced by the
// card's own, which also counts notes and earlier workers' entries.
void GaugeCard::take_state(json state) {
  std::lock_guard lock(mutex_);
  state["index"] = index_;
  state["log_end"] = log_.end();
  if (state["picture"].is_object()) state["picture"]["version"] = picture_version(state) + picture_offset_;
  state["refreshes"] = state["refreshes"].get<uint64_t>() + refresh_offset_;
  state_ = std::move(state);
}

void GaugeCard::take_log(std::vector<LogEntry> entries) {
  std::lock_guard lock(mutex_);
  for (LogEntry& entry : entries) {
    // With log_offset_ 120, worker entry 3 becomes 123; if the log ended at 121, numbers 121 and
    // 122 stay empty. When a card note has pushed the end past that number, skip_to() changes
    // nothing and the entry takes the next free one.
    log_.skip_to(log_offset_ + entry.seq);
    log_.add(std::move(entry));
  }
  state_["log_end"] = log_.end();
}

void GaugeCard::take_picture(std::string png) {
  std::lock_guard lock(mutex_);
  picture_ = std::move(png);
  // The version comes from the held state, so no newer state may be taken between that one and its
  // picture.
  picture_version_ = picture_version(state_);
}

void GaugeCard::count_on() {
  std::lock_guard lock(mutex_);
  log_offset_ = log_.end();
  // The state may describe no picture while an older one is still kept; the larger version keeps a
  // new worker's picture from being mistaken for it.
  picture_offset_ = std::max(picture_version_, picture_version(state_));
  refresh_offset_ = state_["refreshes"].get<uint64_t>();
}

Carried GaugeCard::carried(const std::string& why) {
  std::lock_guard lock(mutex_);
  Carried carried{.why = why, .variables = {}, .restarts = 0};
  for (const json& v : state_["variables"])
    if (v["value"].is_number()) carried.variables[v["token"].get<uint32_t>()] = v["value"].get<double>();
  if (state_["restart"].is_object()) carried.restarts = state_["restart"]["count"].get<uint64_t>();
  return carried;
}

void GaugeCard::note(const std::string& context, const std::string& text) {
  std::lock_guard lock(mutex_);
  log_.add({.seq = 0, .kind = "note", .context = context, .text = text, .event = "", .value = std::nullopt});
  state_["log_end"] = log_.end();
}

// Leaves status and log alone; stopped_reply() quotes fault_text_ in its 409.
void GaugeCard::start_failed(const std::string& text, const std::string& during) {
  const std::string message = page_text(text);
  std::lock_guard lock(mutex_);
  state_["error"] = {{"message", message}, {"during", during}, {"kind", "error"}};
  fault_text_ = message;
}

void GaugeCard::stop(const std::string& text, const std::string& context, const std::string& kind,
                     const std::string& routine) {
  const std::string message = page_text(text);
  std::lock_guard lock(mutex_);
  log_.add({.seq = 0, .kind = "fault", .context = context, .text = message, .event = "", .value = std::nullopt});
  state_["log_end"] = log_.end();
  // A gauge that had stopped already (a fault in its module, at the unload
  // say) keeps that reason when its worker ends after it: the log has both.
  if (state_["status"] == "stopped" && state_["error"].is_object()) {
    fault_text_ = state_["error"].value("message", message);
    return;
  }
  fault_text_ = message;
  state_["status"] = "stopped";
  state_["error"] = {{"message", message}, {"during", context}, {"kind", kind}, {"routine", page_text(routine)}};
  // The card keeps the last picture the page was sent.
  if (picture_version_) state_["picture"]["version"] = picture_version_;
  else state_["picture"] = nullptr;
}

// Runs with mutex_ already held by the caller and must not lock it again, as std::mutex is not
// recursive.
ApiReply GaugeCard::log_reply(const ApiRequest& request) {
  try {
    return json_reply(log_.page(log_since(request), kLogPage));
  } catch (const ApiError& e) {
    return json_reply({{"error", e.what()}}, e.status);
  }
}

std::optional<ApiReply> GaugeCard::answer(const std::string& what, const ApiRequest& request) {
  if (!is_get(request)) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (what.empty()) return ApiReply{200, "application/json", state_.dump()};
  if (what == "log") return log_reply(request);
  // Both versions are 0 before any picture is taken, so the first test keeps an empty one from
  // being served.
  if (what == "picture.png" && picture_version_ && picture_version(state_) == picture_version_)
    return ApiReply{200, "image/png", picture_};
  return std::nullopt;
}

ApiReply GaugeCard::stopped_reply(const std::string& what, const ApiRequest& request) {
  std::lock_guard lock(mutex_);
  // An action with the wrong method gets 405 before the 409; "scenario" gets 409 whatever the
  // method.
  if (is_action(what) || what == "scenario") {
    if (is_action(what) && request.method != "POST")
      return json_reply({{"error", request.path + " answers POST only"}}, 405);
    return json_reply({{"error", "the gauge is stopped: " + fault_text_}}, 409);
  }
  if (!what.empty() && what != "picture.png" && what != "log")
    return json_reply({{"error", "no API at " + request.path}}, 404);
  if (!is_get(request)) return json_reply({{"error", request.path + " answers GET only"}}, 405);
  if (what.empty()) return {200, "application/json", state_.dump()};
  // No version test here: with no worker to draw a newer one, the kept picture is served.
  if (what == "picture.png") {
    if (picture_.empty()) return json_reply({{"error", "the gauge has drawn no picture"}}, 404);
    return {200, "image/png", picture_};
  }
  return log_reply(request);
}

}  // namespace gaugehost
