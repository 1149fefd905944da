/*
 * Turns a request into a reply in two stages. The router serves the page's assets and the list of
 * gauges itself, and passes a request for one gauge to that gauge's service; for a gauge in this
 * process, that leads to a function which checks the method and body, runs the action and wraps
 * the outcome as JSON. Checks refuse by throwing ApiError, which the outer function of either
 * stage turns into an error reply with its status, while other exceptions become a 500.
 */
#include "serve/api.h"

#include <cmath>
#include <future>
#include <limits>

#include "gauge/names.h"
#include "serve/assets.h"
#include "serve/page_text.h"
#include "serve/request_body.h"

namespace gaugehost {

using nlohmann::json;

namespace {


// "/api/gauges/2/click" gives "api", "gauges", "2", "click". "/" gives one empty part, and a
// trailing slash adds an empty last part; an empty path gives none.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 1;  // past the leading '/'
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

// The result refers into `body`, which must outlive it.
const json& field(const json& body, const char* name) {
  auto found = body.find(name);
  if (found == body.end()) throw ApiError(400, std::string("the body lacks \"") + name + "\"");
  return *found;
}

// A coordinate in whole panel pixels; far-off values stay far off, so the
// gauge refuses them as outside the panel.
int64_t coordinate(const json& body, const char* name) {
  const json& value = field(body, name);
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    double v = value.get<double>();
    // Below 1e15 a double still holds whole numbers exactly and fits int64_t. So 280.0 is taken as
    // 280, while 280.5 is refused.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return int64_t(v);
  }
  throw ApiError(400, std::string("\"") + name + "\" must be a whole number of panel pixels, got " + brief(value));
}

uint32_t token_of(const json& body, LiveGauge& gauge) {
  const json& value = field(body, "token");
  std::optional<uint32_t> token;
  // A negative number, a fraction or one above 4294967295 leaves the token unset and ends in the
  // last refusal below. Whether the gauge knows a number that fits is not checked here.
  if (value.is_number_unsigned() && value.get<uint64_t>() <= std::numeric_limits<uint32_t>::max())
    token = uint32_t(value.get<uint64_t>());
  if (value.is_string()) token = gauge.token_named(value.get<std::string>());
  // A name the gauge does not declare: how to declare it (a name is short
  // and printable, so it is quoted whole).
  if (!token && value.is_string() && value.get<std::string>().size() <= 40 && is_name(value.get<std::string>()))
    throw ApiError(400, undeclared_variable(value.get<std::string>(), gauge.declaration_file()));
  if (!token)
    throw ApiError(400,
                   "\"token\" must be a token number or a name the gauge declares, such as 38 or "
                   "\"TOKEN_TRANSPONDER_CODE\", got " + brief(value));
  return *token;
}

json indexed_state(LiveGauge& gauge, size_t index) {
  json state = gauge.state();
  state["index"] = index;
  return state;
}

ApiReply refusal(const ApiError& e) { return json_reply({{"error", e.what()}}, e.status); }

}  // namespace

ApiReply json_reply(json body, int status) {
  // The text rule changes the strings in place, so it has to run before dump turns them into
  // bytes.
  make_page_text(body);
  return {status, "application/json", body.dump()};
}

ApiReply busy_reply(const std::string& message) {
  ApiReply reply = json_reply({{"error", message}}, 503);
  reply.retry_after = 1;
  return reply;
}

uint64_t log_since(const ApiRequest& request) {
  auto found = request.query.find("since");
  if (found == request.query.end()) return 0;
  auto value = parse_word(found->second);
  if (!value) throw ApiError(400, "\"since\" must be a log entry number, got \"" + brief_text(found->second) + "\"");
  return *value;
}

bool is_get(const ApiRequest& request) { return request.method == "GET" || request.method == "HEAD"; }

// Keep this list in step with the branches in gauge_reply: a name added only here would run a
// refresh there.
bool is_action(const std::string& what) {
  return what == "click" || what == "variables" || what == "refresh" || what == "restart";
}

// Checks go from path to method to body, so an unknown name is a 404 whatever the method, and a
// known action sent as GET is a 405 before its body is read.
ApiReply gauge_reply(LiveGauge& gauge, size_t index, const std::string& what, const ApiRequest& request) {
  try {
    bool get = is_get(request), post = request.method == "POST";
    if (what.empty() || what == "picture.png" || what == "log" || what == "scenario") {
      if (!get) throw ApiError(405, request.path + " answers GET only");
      if (what.empty()) return json_reply(indexed_state(gauge, index));
      if (what == "picture.png") return {200, "image/png", gauge.picture_png()};
      if (what == "scenario") return {200, "text/plain; charset=utf-8", gauge.scenario()};
      return json_reply(gauge.log(log_since(request), kLogPage));
    }

    if (!is_action(what)) throw ApiError(404, "no API at " + request.path);
    if (!post) throw ApiError(405, request.path + " answers POST only");
    json body = read_json_object(request.content_type, request.body);
    json result;
    if (what == "click") {
      // Both coordinates are read before the gauge is called, so a bad "y" refuses the click
      // without a half-done action. The other actions likewise read their fields first.
      int64_t x = coordinate(body, "x"), y = coordinate(body, "y");
      result = gauge.click(x, y);
    } else if (what == "restart") {
      result = gauge.restart();
    } else if (what == "variables") {
      uint32_t token = token_of(body, gauge);
      result = gauge.set_variable(token, field(body, "value"));
    } else {
      bool automatic = false;
      if (auto found = body.find("automatic"); found != body.end()) {
        if (!found->is_boolean()) throw ApiError(400, "\"automatic\" must be true or false, got " + brief(*found));
        automatic = found->get<bool>();
      }
      result = gauge.refresh(automatic);
    }
    // The outcome nests the state under "gauge", so the number that indexed_state puts at the top
    // level goes one level down here.
    result["gauge"]["index"] = index;
    return json_reply(std::move(result));
  } catch (const ApiError& e) {
    return refusal(e);
  } catch (const std::exception& e) {
    return json_reply({{"error", std::string("the server failed: ") + e.what()}}, 500);
  }
}

std::string LocalGauge::state_text() { return json_reply(indexed_state(*gauge_, index_)).body; }

ApiReply LocalGauge::handle(const std::string& what, const ApiRequest& request) {
  return gauge_reply(*gauge_, index_, what, request);
}

PanelApi::PanelApi(std::vector<std::unique_ptr<GaugeService>> gauges, int scale)
    : gauges_(std::move(gauges)), scale_(scale) {}

PanelApi::PanelApi(std::vector<std::unique_ptr<LiveGauge>> gauges, int scale) : scale_(scale) {
  // size() is read before the push, so the first gauge gets index 0 and the next 1, matching their
  // places in the list.
  for (auto& gauge : gauges) gauges_.push_back(std::make_unique<LocalGauge>(std::move(gauge), gauges_.size()));
}

void PanelApi::handle_async(const ApiRequest& request, ReplyTo reply) {
  try {
    route(request, reply);
  } catch (const ApiError& e) {
    reply(refusal(e));
  } catch (const std::exception& e) {
    reply(json_reply({{"error", std::string("the server failed: ") + e.what()}}, 500));
  }
}

// Blocks until the callback has run, which keeps the promise on this stack alive for it. The
// callback must come once: a second set_value would throw.
ApiReply PanelApi::handle(const ApiRequest& request) {
  std::promise<ApiReply> answer;
  handle_async(request, [&answer](ApiReply reply) { answer.set_value(std::move(reply)); });
  return answer.get_future().get();
}

// `reply` comes by reference, so a refusal thrown before the hand-over on the last line leaves it
// usable for the caller's catch.
void PanelApi::route(const ApiRequest& request, ReplyTo& reply) {
  bool get = request.method == "GET" || request.method == "HEAD";
  std::vector<std::string> parts = split_path(request.path);
  if (parts.empty() || parts[0] != "api") {
    const Asset* asset = find_asset(request.path);
    if (!asset) throw ApiError(404, "nothing at " + brief_text(request.path));
    if (!get) throw ApiError(405, request.path + " answers GET only");
    return reply({200, std::string(asset->content_type), std::string(asset->data)});
  }
  if (parts.size() < 2 || parts[1] != "gauges") throw ApiError(404, "no API at " + brief_text(request.path));

  if (parts.size() == 2) {
    if (!get) throw ApiError(405, request.path + " answers GET only");
    // Each gauge's state is already JSON text: the list is joined from them,
    // so no gauge is asked anything (a busy one answers from what it last said).
    std::string body = "{\"scale\":" + std::to_string(scale_) + ",\"gauges\":[";
    // The texts go in unparsed and must each be one complete JSON value; two gauges at scale 2
    // give {"scale":2,"gauges":[A,B]}.
    for (size_t i = 0; i < gauges_.size(); ++i) body += (i ? "," : "") + gauges_[i]->state_text();
    return reply({200, "application/json", body + "]}"});
  }

  auto index = parse_word(parts[2]);
  // Only plain decimal digits count as a gauge number, so "0x1" is refused whatever parse_word
  // makes of it. With two gauges, 0 and 1 pass and 2 is a 404.
  if (!index || parts[2].find_first_not_of("0123456789") != std::string::npos || *index >= gauges_.size())
    throw ApiError(404, "no gauge \"" + brief_text(parts[2]) + "\": the server has " + std::to_string(gauges_.size()) +
                            " gauges, numbered from 0");
  if (parts.size() > 4) throw ApiError(404, "no API at " + brief_text(request.path));
  // Three parts ask for the state, as does a trailing slash, whose fourth part is empty. The
  // service may answer later and on another thread, so it takes over the callback.
  gauges_[*index]->submit(parts.size() == 3 ? "" : parts[3], request, std::move(reply));
}

}  // namespace gaugehost
