/*
 * Compares a request's Host and Origin headers, as text and ignoring letter case, with the names
 * this server has on its port; the host test comes first because the expected origin is then built
 * from that host.
 */
#include "serve/trust.h"

#include <algorithm>
#include <cctype>

namespace gaugehost {

namespace {

bool changes_state(std::string_view method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y));
         });
}

bool is_local_host(std::string_view host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (equal_ignoring_case(host, std::string(name) + suffix)) return true;
    // A browser leaves out the port it takes for granted.
    if (port == 80 && equal_ignoring_case(host, name)) return true;
  }
  return false;
}

}  // namespace

std::optional<Refusal> refuse_foreign(const RequestOrigin& request, int port) {
  const std::string p = std::to_string(port);
  // With no Host header, or with two, there is no single name to check, so the request is refused;
  // the size test also guards hosts[0].
  if (request.hosts.size() != 1 || !is_local_host(request.hosts[0], port))
    return Refusal{403, "this server answers only requests for 127.0.0.1:" + p + ", localhost:" + p + " or [::1]:" + p};
  if (!changes_state(request.method) || request.origins.empty()) return std::nullopt;
  const std::string own = "http://" + std::string(request.hosts[0]);
  if (request.origins.size() != 1 || !equal_ignoring_case(request.origins[0], own))
    return Refusal{403, "this server takes changes only from its own page at " + own};
  return std::nullopt;
}

}  // namespace gaugehost
