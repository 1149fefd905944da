// Which requests the server takes. It listens on 127.0.0.1 only, but any web
// page the user has open can make the browser send requests there, and a page
// whose name was made to resolve to 127.0.0.1 gets the answers too. So:
//  - every request must name this server in its Host header: 127.0.0.1:PORT,
//    localhost:PORT or [::1]:PORT (a host name an attacker controls is none
//    of these);
//  - a request that changes something and carries an Origin header must come
//    from the server's own page: http:// followed by that same Host.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gaugehost {

struct Refusal {
  int status;
  std::string message;
};

struct RequestOrigin {
  std::string_view method;
  std::vector<std::string_view> hosts;    // every Host header of the request
  std::vector<std::string_view> origins;  // every Origin header
};

// Why the server on `port` must not take the request; nothing when it may.
std::optional<Refusal> refuse_foreign(const RequestOrigin& request, int port);

}  // namespace gaugehost
