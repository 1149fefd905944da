// libFuzzer target for the server's own request readers: every input is read
// as a request body (nesting check, then JSON), as module text on its way to
// the page, and as the Host and Origin of a request. ApiError is the only
// acceptable failure of the body reader; the text rule must always give
// UTF-8 that the JSON writer takes.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "serve/live_gauge.h"
#include "serve/page_text.h"
#include "serve/request_body.h"
#include "serve/trust.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace gaugehost;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  try {
    nlohmann::json body = read_json_object("application/json", input);
    if (!body.is_object()) std::abort();
    for (const auto& [key, value] : body.items()) (void)brief(value);
  } catch (const ApiError& e) {
    if (std::string_view(e.what()).size() > 200) std::abort();  // a message never repeats the body
  }

  nlohmann::json reply = {{"name", std::string(input)}, {std::string(input), input.size()}};
  make_page_text(reply);
  (void)reply.dump();  // throws on anything but UTF-8
  if (!is_utf8(page_text(input))) std::abort();

  size_t split = input.find('\n');
  std::string_view host = input.substr(0, split);
  std::string_view origin = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  if (!refuse_foreign({"POST", {host}, {origin}}, 8080)) {
    // Taken: the host is this server's (in any case) and the origin its page.
    std::string lower(host);
    for (char& c : lower) c = char(std::tolower(uint8_t(c)));
    if (lower != "127.0.0.1:8080" && lower != "localhost:8080" && lower != "[::1]:8080") std::abort();
    if (origin.size() != host.size() + 7) std::abort();
  }
  return 0;
}
