// Helpers for the live panel tests: a PanelApi over the real built modules,
// driven through PanelApi::handle as the web server drives it.
#pragma once

#include <gtest/gtest.h>

#include <csignal>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gauge/layout.h"
#include "serve/api.h"
#include "serve/gauge_worker.h"

namespace gaugehost::testing {

// Sends `signal` to a gauge's worker from outside. A worker that is gone has
// pid -1, and kill(-1) would signal every process there is: that fails the
// test instead.
inline void signal_worker(WorkerGauge& worker, int signal) {
  const pid_t pid = worker.pid();
  ASSERT_GT(pid, 0) << "the gauge has no worker to signal";
  ::kill(pid, signal);
}

using nlohmann::json;

inline std::string module_path(const std::string& file) { return std::string(ZARN_DIST_DIR) + "/" + file; }

// Workers run gaugehost: the test program is not it.
inline WorkerProgram gaugehost_worker() { return {.path = ZARN_GAUGEHOST, .crash_at = ""}; }

// The panel every test serves: two transponders (one to break on purpose),
// a file that is no module, and the radio.
enum Slot : size_t { kTransponder = 0, kSpareTransponder = 1, kMissing = 2, kRadio = 3 };

inline std::unique_ptr<PanelApi> make_panel() {
  std::vector<std::unique_ptr<LiveGauge>> gauges;
  for (const char* file : {"Zarn.transponder.gau", "Zarn.transponder.gau", "no-such-module.gau", "Zarn.radio.gau"})
    gauges.push_back(std::make_unique<LiveGauge>(module_path(file), Gauge::Options{}, 2));
  return std::make_unique<PanelApi>(std::move(gauges), 2);
}

struct Answer {
  int status;
  std::string content_type;
  std::string body;
  json data() const { return json::parse(body); }
};

inline Answer get(PanelApi& api, const std::string& path) {
  ApiRequest request;
  request.method = "GET";
  size_t query = path.find('?');
  request.path = path.substr(0, query);
  if (query != std::string::npos) {
    std::string pair = path.substr(query + 1);
    size_t eq = pair.find('=');
    request.query[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
  }
  ApiReply reply = api.handle(request);
  return {reply.status, reply.content_type, reply.body};
}

inline Answer post(PanelApi& api, const std::string& path, const std::string& body,
                   const std::string& content_type = "application/json") {
  ApiRequest request{.method = "POST", .path = path, .query = {}, .content_type = content_type, .body = body};
  ApiReply reply = api.handle(request);
  return {reply.status, reply.content_type, reply.body};
}

inline json state(PanelApi& api, size_t gauge) { return get(api, "/api/gauges/" + std::to_string(gauge)).data(); }

inline json variable(const json& state, const std::string& name) {
  for (const json& v : state["variables"])
    if (v["name"] == name) return v;
  ADD_FAILURE() << "no variable " << name << " in " << state["variables"].dump();
  return json();
}

// Log entries of one gauge numbered `since` and later.
inline json log_since(PanelApi& api, size_t gauge, uint64_t since) {
  return get(api, "/api/gauges/" + std::to_string(gauge) + "/log?since=" + std::to_string(since)).data()["entries"];
}

inline bool has_entry(const json& entries, const std::string& kind, const std::string& text_part) {
  for (const json& e : entries)
    if (e["kind"] == kind && e["text"].get<std::string>().find(text_part) != std::string::npos) return true;
  return false;
}

}  // namespace gaugehost::testing
