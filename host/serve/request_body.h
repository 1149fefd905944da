// The API's request bodies: small JSON objects such as {"x": 280, "y": 103}.
// A body is checked before it is parsed (nesting depth, so a deep body cannot
// exhaust the stack), and no message about it ever repeats it whole.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace gaugehost {

// Deepest nesting of arrays and objects a body may have; the API's bodies
// have one level.
constexpr size_t kMaxBodyDepth = 16;

// The body as a JSON object (an empty body is {}). Throws ApiError: 415 when
// the content type is not application/json, 400 when the body is not JSON,
// nests deeper than kMaxBodyDepth or is not an object.
nlohmann::json read_json_object(std::string_view content_type, std::string_view body);

// Nesting depth of arrays and objects in JSON text, counted outside strings;
// stops counting once past `limit`.
size_t json_depth(std::string_view text, size_t limit);

// A value as it may appear in a message: its JSON text, cut to a few dozen
// characters.
std::string brief(const nlohmann::json& value);
std::string brief_text(std::string_view text);

}  // namespace gaugehost
