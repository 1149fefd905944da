// One module on the live panel page: its Gauge, started as the panel host
// starts it (open, install, initialize, one refresh), plus what the page
// needs to show it:
//  - the picture of the last refresh as PNG bytes, with a version that moves
//    only when the bytes change, so the page reloads it only then;
//  - a numbered log of the page's actions and of everything that crossed the
//    boundary because of them (host calls, events, notes), so the page asks
//    only for what it has not seen;
//  - the fault that stopped the gauge, if any: after a fault the gauge takes
//    no more actions, but its last state and picture stay readable.
// The web server answers on several threads, so every member function takes
// the gauge's own lock; two gauges never wait for each other.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gauge/gauge.h"

namespace gaugehost {

// A request the gauge refuses, with the HTTP status to answer it with:
// 400 malformed, 404 no such thing, 409 the gauge is stopped by a fault.
struct ApiError : std::runtime_error {
  ApiError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

struct LogEntry {
  uint64_t seq = 0;      // numbered from 0 for the gauge's whole life
  std::string kind;      // "action" (what the page asked), "call", "event", "note", "warning", "fault"
  std::string context;   // what caused it: "start", "click", "variables", "refresh", "auto-refresh"
  std::string text;      // one line, identifiers by name: send_event(EVENT_TRANSPONDER_SET, 0x1234)
  std::string event;     // kind "event": the event's name
  std::optional<uint32_t> value;  // kind "event" from send_event: the value sent
};

class LiveGauge {
 public:
  static constexpr size_t kLogCapacity = 5000;  // older entries are dropped

  // Loads and starts the module. Never throws: a module that cannot load or
  // faults while starting becomes a stopped gauge holding the error.
  LiveGauge(std::string file, const Gauge::Options& options, int scale);
  ~LiveGauge();

  // The whole state the page shows: variables, texts, elements, mouse areas,
  // picture version, log position, error.
  nlohmann::json state();

  // Actions. Each runs the operation, then a refresh, and answers the outcome
  // with "gauge": the new state. ApiError for a bad request (nothing changes)
  // or a stopped gauge (409); a fault during the action stops the gauge and
  // answers 409 with the fault.
  nlohmann::json click(int64_t x, int64_t y);                               // panel pixels
  nlohmann::json set_variable(uint32_t token, const nlohmann::json& value);  // number or "0x1234"
  nlohmann::json refresh(bool automatic = false);  // automatic: the page's timer, logged as "auto-refresh"

  // A variable's token from its declared name or its number.
  std::optional<uint32_t> token_named(const std::string& name_or_number);

  // The last picture as PNG; ApiError 404 when the gauge never drew one.
  std::string picture_png();
  // Log entries numbered `since` and later, at most `limit` of them.
  nlohmann::json log(uint64_t since, size_t limit);

  // Runs `body` on the gauge under its lock (nothing when it never loaded):
  // for tools and tests that look into the module or break it on purpose.
  void with_gauge(const std::function<void(Gauge&)>& body);

 private:
  void start(const Gauge::Options& options);
  template <typename Body>
  nlohmann::json act(const std::string& context, const std::string& action, Body body);
  void require_running() const;
  const Declarations& names() const;  // the gauge's declarations, none when it never loaded
  void refresh_and_draw();
  void collect(const std::string& context);
  void add(std::string kind, std::string context, std::string text, std::string event = "",
           std::optional<uint32_t> value = std::nullopt);
  void stop(const std::string& context, const std::exception& error);
  nlohmann::json state_locked();

  std::mutex mutex_;
  std::string file_;
  int scale_;
  std::unique_ptr<Gauge> gauge_;
  int width_ = 0, height_ = 0;  // panel pixels, known once the gauge drew
  std::string png_;
  uint64_t picture_version_ = 0;
  uint64_t refreshes_ = 0;
  nlohmann::json error_;  // null while running
  std::deque<LogEntry> log_;
  uint64_t next_seq_ = 0;
};

}  // namespace gaugehost
