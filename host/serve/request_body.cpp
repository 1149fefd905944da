/*
 * Turns a request's bytes into a JSON object or throws ApiError with the status to answer. The
 * depth scan keeps a counter instead of recursing, so it can run on raw text before the parser
 * does. Values quoted in messages are shortened here too.
 */
#include "serve/request_body.h"

#include "serve/live_gauge.h"

namespace gaugehost {

namespace {
constexpr size_t kBriefLength = 40;  // characters of a value quoted in a message
}

size_t json_depth(std::string_view text, size_t limit) {
  size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      // With a limit of 16, the seventeenth open bracket ends the scan and returns 17.
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

nlohmann::json read_json_object(std::string_view content_type, std::string_view body) {
  // Compares just the first 16 characters, so a charset parameter may follow; an empty body needs
  // the type too.
  if (content_type.substr(0, 16) != "application/json") throw ApiError(415, "send the body as application/json");
  if (body.empty()) return nlohmann::json::object();
  if (json_depth(body, kMaxBodyDepth) > kMaxBodyDepth)
    throw ApiError(400, "the body nests deeper than " + std::to_string(kMaxBodyDepth) + " levels");
  // With false as the last argument, a syntax error gives a discarded value instead of an
  // exception.
  nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) throw ApiError(400, "the body is not valid JSON");
  if (!value.is_object()) throw ApiError(400, "the body must be a JSON object");
  return value;
}

std::string brief_text(std::string_view text) {
  if (text.size() <= kBriefLength) return std::string(text);
  // A text of 41 bytes comes out as 43.
  return std::string(text.substr(0, kBriefLength)) + "...";
}

std::string brief(const nlohmann::json& value) {
  // Values come from a parsed body, so their depth is bounded; strings may
  // hold any bytes, which the reply's text rule takes care of.
  return brief_text(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace gaugehost
