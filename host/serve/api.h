// The live panel page's JSON API as a plain function of a request, so tests
// drive it without a socket. The web server only copies requests in and
// replies out.
//
//   GET  /api/gauges                     {"scale", "gauges": [state, ...]}
//   GET  /api/gauges/{i}                 state: variables, texts, elements, mouse areas, picture, error, restart
//   GET  /api/gauges/{i}/picture.png     the picture of the last refresh, drawn at the server's scale
//   GET  /api/gauges/{i}/log?since=N     log entries numbered N and later:
//                                        {"entries", "next", "end", "dropped", "dropped_count"}
//   GET  /api/gauges/{i}/scenario        the session since the gauge last started, as a scenario (text)
//   POST /api/gauges/{i}/click           {"x": 280, "y": 103} in panel pixels
//   POST /api/gauges/{i}/variables       {"token": 38 or "TOKEN_TRANSPONDER_CODE", "value": 4660 or "0x1234"}
//   POST /api/gauges/{i}/refresh         {} or {"automatic": true} (the page's timer; logged apart)
//   POST /api/gauges/{i}/restart         {}: the module again from load, the declared variables kept
//   GET  /, /index.html, /page.css, /page.js   the page itself
//
// Every action answers its outcome with "gauge": the new state. Refusals are
// {"error": "one line"} with 400 (malformed), 404 (no such gauge, token or
// path), 405 (wrong method), 409 (the gauge is stopped by a fault), 415 (a
// POST body that is not JSON) or 503 with Retry-After (the gauge is still
// busy with earlier requests); a refused request changes nothing.
//
// The API splits in two: PanelApi routes and answers the list; each gauge's
// own requests (under /api/gauges/{i}/) go to its GaugeService, which runs
// the gauge in this process (LocalGauge) or in a worker process of its own
// (WorkerGauge, serve/gauge_worker.h).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "serve/live_gauge.h"

namespace gaugehost {

constexpr size_t kLogPage = 1000;  // log entries per reply at most

struct ApiRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query
  std::map<std::string, std::string> query;
  std::string content_type;
  std::string body;
};

// GET or HEAD: a request that only reads.
bool is_get(const ApiRequest& request);

struct ApiReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  int retry_after = 0;  // seconds; a 503 says when to try again
};

// Called once with the reply to a request, on whichever thread has it.
using ReplyTo = std::function<void(ApiReply)>;

// A reply with a JSON body; every string in it passes the page's text rule
// (serve/page_text.h) on the way.
ApiReply json_reply(nlohmann::json body, int status = 200);
// 503 with Retry-After: the gauge cannot take the request now.
ApiReply busy_reply(const std::string& message);

// What a gauge's request under /api/gauges/{i}/ asks for: "" (the state),
// "picture.png", "log", "scenario", or one of the actions: "click",
// "variables", "refresh", "restart".
bool is_action(const std::string& what);
// A log request's "since": 0 when absent; ApiError 400 when it is no entry number.
uint64_t log_since(const ApiRequest& request);

// One gauge behind the API.
class GaugeService {
 public:
  virtual ~GaugeService() = default;
  // The gauge's state as JSON text, for the list of all gauges: at once,
  // even while the gauge is busy.
  virtual std::string state_text() = 0;
  // A request under /api/gauges/{i}/, answered through `reply` once done;
  // `what` as for is_action. The default answers at once with handle().
  virtual void submit(const std::string& what, const ApiRequest& request, ReplyTo reply) {
    reply(handle(what, request));
  }
  // The same, waiting for the answer.
  virtual ApiReply handle(const std::string& what, const ApiRequest& request) = 0;
};

// Answers one gauge's requests on a LiveGauge in this process; `index` is the
// gauge's number on the page.
ApiReply gauge_reply(LiveGauge& gauge, size_t index, const std::string& what, const ApiRequest& request);

class LocalGauge : public GaugeService {
 public:
  LocalGauge(std::unique_ptr<LiveGauge> gauge, size_t index) : gauge_(std::move(gauge)), index_(index) {}
  std::string state_text() override;
  ApiReply handle(const std::string& what, const ApiRequest& request) override;
  LiveGauge& live() { return *gauge_; }

 private:
  std::unique_ptr<LiveGauge> gauge_;
  size_t index_;
};

class PanelApi {
 public:
  PanelApi(std::vector<std::unique_ptr<GaugeService>> gauges, int scale);
  // Every gauge in this process, numbered in order.
  PanelApi(std::vector<std::unique_ptr<LiveGauge>> gauges, int scale);
  // Answers through `reply`: at once for the list, the page and refusals;
  // a gauge's requests when the gauge has answered.
  void handle_async(const ApiRequest& request, ReplyTo reply);
  ApiReply handle(const ApiRequest& request);  // waits for the answer
  size_t size() const { return gauges_.size(); }
  GaugeService& gauge(size_t index) { return *gauges_.at(index); }

 private:
  void route(const ApiRequest& request, ReplyTo& reply);

  std::vector<std::unique_ptr<GaugeService>> gauges_;
  int scale_;
};

}  // namespace gaugehost
