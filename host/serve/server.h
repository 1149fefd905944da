// `gaugehost serve`: a web server on 127.0.0.1 in front of a PanelApi, one
// LiveGauge per module file. The page it serves shows each gauge as the host
// draws it, takes clicks and variable changes, and follows the host log.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "serve/api.h"

namespace gaugehost {

// The web server, bound to the loopback address only; requests run on the
// server's worker threads and go straight to PanelApi::handle.
class PanelServer {
 public:
  explicit PanelServer(PanelApi& api);
  ~PanelServer();
  // Binds 127.0.0.1:port (0: any free port) and answers the port; throws
  // std::runtime_error when the port cannot be had.
  int bind(int port);
  void run();   // serves until stop(); call bind() first
  void stop();  // from any thread

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct ServeOptions {
  int port = 8080;  // 0: any free port (the printed URL names it)
  int scale = 2;    // the pictures are drawn this many times enlarged (1-16)
};

// Loads every file (a file that fails becomes an error card), prints the URL
// and serves until SIGINT or SIGTERM. Returns the exit status.
int command_serve(const std::vector<std::string>& files, const LoadOptions& load, const ServeOptions& options,
                  std::ostream& out, std::ostream& err);

}  // namespace gaugehost
