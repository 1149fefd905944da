// One module on the live panel page: its Gauge, started as the panel host
// starts it (open, install, initialize, one refresh), plus what the page
// needs to show it:
//  - the picture, described after every refresh but drawn and encoded as PNG
//    only when asked for and changed since it was last drawn; its version
//    moves whenever the description changes, so the page reloads it only then;
//  - a numbered log of the page's actions and of everything that crossed the
//    boundary because of them (host calls, events, notes), so the page asks
//    only for what it has not seen;
//  - the fault that stopped the gauge, if any: after a fault the gauge takes
//    no more actions, but its last state and picture stay readable;
//  - the session as a scenario: every action with what it produced as
//    expectations, which `gaugehost run` replays.
// A restart starts the module again from load, keeping the log and the
// declared variables' last values.
// The web server answers on several threads, so every member function takes
// the gauge's own lock; two gauges never wait for each other.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gauge/gauge.h"
#include "serve/gauge_log.h"

namespace gaugehost {

// A request the gauge refuses, with the HTTP status to answer it with:
// 400 malformed, 404 no such thing, 409 the gauge is stopped by a fault.
struct ApiError : std::runtime_error {
  ApiError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

// What a gauge started again keeps from its run before.
struct Carried {
  std::string why;                       // "restart", "reload: FILE changed on disk"
  std::map<uint32_t, double> variables;  // last values by token; only declared ones are set again
  uint64_t restarts = 0;                 // restarts before this one
};

class LiveGauge {
 public:
  static constexpr size_t kLogCapacity = GaugeLog::kCapacity;
  static constexpr size_t kScenarioActions = 10000;  // a recording stops after this many actions

  // Loads and starts the module; `carried`: as a restart, setting the
  // variables carried over before the first refresh. Never throws: a module
  // that cannot load or faults while starting becomes a stopped gauge
  // holding the error.
  LiveGauge(std::string file, const Gauge::Options& options, int scale, std::optional<Carried> carried = std::nullopt);
  ~LiveGauge();

  // The whole state the page shows: variables, texts, elements, mouse areas,
  // picture version, log position, error, restarts.
  nlohmann::json state();

  // Actions. Each runs the operation, then a refresh, and answers the outcome
  // with "gauge": the new state. ApiError for a bad request (nothing changes)
  // or a stopped gauge (409); a fault during the action stops the gauge and
  // answers 409 with the fault.
  nlohmann::json click(int64_t x, int64_t y);                               // panel pixels
  nlohmann::json set_variable(uint32_t token, const nlohmann::json& value);  // number or "0x1234"
  nlohmann::json refresh(bool automatic = false);  // automatic: the page's timer, logged as "auto-refresh"
  // Starts the module again from load (running or stopped), with the declared
  // variables' last values; answers {"gauge": state}.
  nlohmann::json restart(const std::string& why = "restart");
  // The host closing, as the server stops: the module unloads (module_deinit,
  // then the detach), and a fault there stops the gauge like any other. No
  // action follows. Answers {"gauge": state}.
  nlohmann::json unload();

  // A variable's token from its declared name or its number.
  std::optional<uint32_t> token_named(const std::string& name_or_number);
  // The module's declaration file as hints name it, e.g. "Zarn.radio.gau.json".
  std::string declaration_file() const;

  // The picture as PNG, drawn now when it changed since it was last drawn;
  // ApiError 404 when the gauge never refreshed.
  std::string picture_png();
  // Log entries numbered `since` and later, at most `limit` of them.
  nlohmann::json log(uint64_t since, size_t limit);
  // The session since the last start as a scenario for `gaugehost run`.
  std::string scenario();

  // Runs `body` on the gauge under its lock (nothing when it never loaded):
  // for tools and tests that look into the module or break it on purpose.
  void with_gauge(const std::function<void(Gauge&)>& body);

 private:
  void start(const std::optional<Carried>& carried);
  template <typename Body>
  nlohmann::json act(const std::string& context, const std::string& action, Body body);
  void require_running() const;
  const Declarations& names() const;  // the gauge's declarations, none when it never loaded
  void refresh_and_describe();
  void record(std::string line);
  void record_outcome(bool always);
  void collect(const std::string& context);
  void add(std::string kind, std::string context, std::string text, std::string event = "",
           std::optional<uint32_t> value = std::nullopt);
  void stop(const std::string& context, const std::exception& error);
  nlohmann::json state_locked();

  std::mutex mutex_;
  std::string file_;
  Gauge::Options options_;
  int scale_;
  std::unique_ptr<Gauge> gauge_;
  int width_ = 0, height_ = 0;  // panel pixels, known once the gauge refreshed
  std::string picture_key_;     // what the last refresh would draw
  std::optional<Picture> picture_;  // its description, until drawn
  std::string png_;             // the picture last drawn
  uint64_t picture_version_ = 0;
  uint64_t refreshes_ = 0;
  uint64_t restarts_ = 0;
  std::string restart_why_;
  nlohmann::json error_;  // null while running
  GaugeLog log_;
  std::vector<std::string> scenario_;  // lines since the last start
  std::string last_outcome_;           // the expectations last recorded after a refresh
  size_t recorded_actions_ = 0;
  bool unloaded_ = false;
};

}  // namespace gaugehost
