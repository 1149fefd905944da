// `gaugehost serve`: a web server on 127.0.0.1 in front of a PanelApi, one
// LiveGauge per module file. The page it serves shows each gauge as the host
// draws it, takes clicks and variable changes, and follows the host log.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "gauge/load_options.h"
#include "serve/api.h"

namespace gaugehost {

// The web server, bound to the loopback address only. It takes only
// requests that name it as their host (serve/trust.h), under the limits of
// serve/connection.h; those go to PanelApi::handle on one of kThreads
// threads, one per connection.
class PanelServer {
 public:
  explicit PanelServer(PanelApi& api);
  ~PanelServer();
  // Binds 127.0.0.1:port (0: any free port) and answers the port; throws
  // std::runtime_error when the port cannot be had.
  int bind(int port);
  void run();   // serves until stop(); call bind() first
  void stop();  // from any thread; waits end within a tenth of a second
  static constexpr size_t kThreads = 64;  // connections served at once; more wait to be accepted

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct ServeOptions {
  int port = 8080;  // 0: any free port (the printed URL names it)
  int scale = 2;    // the pictures are drawn this many times enlarged (1-16)
};

// Starts every file's gauge in a worker process of its own (a file that
// fails becomes an error card), prints the URL and serves until SIGINT or
// SIGTERM, which end it within a second whatever the gauges are doing.
// Returns the exit status.
int command_serve(const std::vector<std::string>& files, const LoadOptions& load, const ServeOptions& options,
                  std::ostream& out, std::ostream& err);

}  // namespace gaugehost
