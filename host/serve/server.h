// `gaugehost serve`: a web server on 127.0.0.1 in front of a PanelApi, one
// LiveGauge per module file. The page it serves shows each gauge as the host
// draws it, takes clicks and variable changes, and follows the host log.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "gauge/load_options.h"
#include "serve/api.h"
#include "serve/connection.h"

namespace gaugehost {

// The web server, bound to the loopback address only: one event loop on the
// thread that calls run(), each connection a small record on it
// (serve/connection.h). It takes only requests that name it as their host
// (serve/trust.h); those go to PanelApi::handle_async, whose gauges answer
// from their own threads. At most `limits.open` connections are open at
// once: past that the oldest idle one is closed for a new one, and when none
// is idle the new one is answered 503 at once, without waiting, and closed:
// it never takes a place among the open ones. When the process is out of
// descriptors, accepting waits kAcceptBackoff before it tries again.
constexpr std::chrono::milliseconds kAcceptBackoff{50};

class PanelServer {
 public:
  explicit PanelServer(PanelApi& api, ConnectionLimits limits = {});
  ~PanelServer();
  // Binds 127.0.0.1:port (0: any free port) and listens with the system's
  // largest backlog; answers the port. Throws std::runtime_error when the
  // port cannot be had.
  int bind(int port);
  void run();   // serves until stop() or a drain ends; call bind() first
  void stop();  // from any thread: run() returns at once, connections are closed
  // From any thread: stops accepting (connections already waiting in the
  // backlog are still taken), closes idle connections and lets requests in
  // flight finish with their answers, each connection closing after its
  // reply. run() returns once none is left, or `grace` after the call, when
  // `grace_over` runs (it ends what holds a reply back, such as a stuck
  // gauge) and what it answered has a moment to go out.
  void drain(std::chrono::milliseconds grace, std::function<void()> grace_over);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

constexpr std::chrono::milliseconds kStopGrace{2000};  // what `gaugehost serve` gives requests in flight

struct ServeOptions {
  int port = 8080;     // 0: any free port (the printed URL names it)
  int scale = 2;       // the pictures are drawn this many times enlarged (1-16)
  bool watch = false;  // reload a gauge whose module or declaration file changed on disk
  // The program each gauge's worker runs as `PROGRAM gauge-worker`; "": this
  // program (gaugehost). Tests name gaugehost, or a stand-in that misbehaves.
  std::string worker_program;
  // How long requests in flight may take to finish after SIGINT or SIGTERM.
  std::chrono::milliseconds stop_grace = kStopGrace;
};

// Starts every file's gauge in a worker process of its own (a file that
// fails becomes an error card), prints the URL and serves until SIGINT or
// SIGTERM: then it stops accepting, lets requests in flight finish within
// `stop_grace`, ends the workers and returns. A second signal ends it at once.
// Returns the exit status.
int command_serve(const std::vector<std::string>& files, const LoadOptions& load, const ServeOptions& options,
                  std::ostream& out, std::ostream& err);

}  // namespace gaugehost
