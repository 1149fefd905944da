// The live panel page's JSON API as a plain function of a request, so tests
// drive it without a socket. The web server only copies requests in and
// replies out.
//
//   GET  /api/gauges                     {"scale", "gauges": [state, ...]}
//   GET  /api/gauges/{i}                 state: variables, texts, elements, mouse areas, picture, error
//   GET  /api/gauges/{i}/picture.png     the last refresh, drawn at the server's scale
//   GET  /api/gauges/{i}/log?since=N     log entries numbered N and later: {"entries", "next", "end"}
//   POST /api/gauges/{i}/click           {"x": 280, "y": 103} in panel pixels
//   POST /api/gauges/{i}/variables       {"token": 38 or "TOKEN_TRANSPONDER_CODE", "value": 4660 or "0x1234"}
//   POST /api/gauges/{i}/refresh         {} or {"automatic": true} (the page's timer; logged apart)
//   GET  /, /index.html, /page.css, /page.js   the page itself
//
// Every action answers its outcome with "gauge": the new state. Refusals are
// {"error": "one line"} with 400 (malformed), 404 (no such gauge, token or
// path), 405 (wrong method), 409 (the gauge is stopped by a fault) or 415
// (a POST body that is not JSON); a refused request changes nothing.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "serve/live_gauge.h"

namespace gaugehost {

struct ApiRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query
  std::map<std::string, std::string> query;
  std::string content_type;
  std::string body;
};

struct ApiReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

class PanelApi {
 public:
  PanelApi(std::vector<std::unique_ptr<LiveGauge>> gauges, int scale);
  ApiReply handle(const ApiRequest& request);
  size_t size() const { return gauges_.size(); }
  LiveGauge& gauge(size_t index) { return *gauges_.at(index); }

 private:
  ApiReply route(const ApiRequest& request);
  nlohmann::json gauge_state(size_t index);

  std::vector<std::unique_ptr<LiveGauge>> gauges_;
  int scale_;
};

}  // namespace gaugehost
