#include "serve/server.h"

#include <httplib.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <thread>

#include "render/renderer.h"

namespace gaugehost {

struct PanelServer::Impl {
  explicit Impl(PanelApi& api) : api(api) {}
  PanelApi& api;
  httplib::Server http;
};

namespace {

constexpr size_t kMaxBody = 64 * 1024;  // the API's bodies are a few dozen bytes

ApiRequest to_api(const httplib::Request& request) {
  ApiRequest out;
  out.method = request.method;
  out.path = request.path;
  for (const auto& [key, value] : request.params) out.query.emplace(key, value);
  out.content_type = request.get_header_value("Content-Type");
  out.body = request.body;
  return out;
}

}  // namespace

PanelServer::PanelServer(PanelApi& api) : impl_(std::make_unique<Impl>(api)) {
  httplib::Server& http = impl_->http;
  http.set_payload_max_length(kMaxBody);
  // Reuse the address (a restart need not wait out old connections) but not
  // the port: a second server on a port in use must fail, not share it.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  auto forward = [this](const httplib::Request& request, httplib::Response& response) {
    ApiReply reply = impl_->api.handle(to_api(request));
    response.status = reply.status;
    // The page always asks again for the newest state; nothing is to be cached.
    response.set_header("Cache-Control", "no-store");
    response.set_content(std::move(reply.body), reply.content_type.c_str());
  };
  const char* everything = ".*";
  http.Get(everything, forward);
  http.Post(everything, forward);
  http.Put(everything, forward);
  http.Patch(everything, forward);
  http.Delete(everything, forward);
  // Refusals the server makes before a handler runs (a body over the limit,
  // a request it cannot read) still answer in the API's JSON shape.
  http.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return;
    std::string message = response.status == 413 ? "the body is too large" : "the request cannot be read";
    response.set_content(nlohmann::json{{"error", message}}.dump(), "application/json");
  });
}

PanelServer::~PanelServer() = default;

int PanelServer::bind(int port) {
  bool bound = port == 0 ? (port = impl_->http.bind_to_any_port("127.0.0.1")) > 0
                         : impl_->http.bind_to_port("127.0.0.1", port);
  if (!bound)
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) +
                             " (in use? --port 0 takes any free port)");
  return port;
}

void PanelServer::run() { impl_->http.listen_after_bind(); }
void PanelServer::stop() { impl_->http.stop(); }

int command_serve(const std::vector<std::string>& files, const LoadOptions& load, const ServeOptions& options,
                  std::ostream& out, std::ostream& err) {
  if (options.scale < 1 || options.scale > MAX_SCALE) {
    err << "gaugehost: --scale wants 1 to " << MAX_SCALE << "\n";
    return 2;
  }
  if (options.port < 0 || options.port > 65535) {
    err << "gaugehost: --port wants 0 to 65535\n";
    return 2;
  }

  // SIGINT and SIGTERM are taken by one thread that stops the server, so the
  // gauges close in order; every other thread, the server's workers included,
  // inherits the blocked mask set here.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  Gauge::Options gauge_options;
  gauge_options.base = load.base;
  gauge_options.stack_alignment = load.stack_alignment;
  gauge_options.instruction_budget = load.instruction_budget;
  gauge_options.deadline_ms = load.deadline_ms;
  gauge_options.declarations = load.declarations;  // warnings go to each gauge's log
  std::vector<std::unique_ptr<LiveGauge>> gauges;
  for (const std::string& file : files) {
    gauges.push_back(std::make_unique<LiveGauge>(file, gauge_options, options.scale));
    nlohmann::json state = gauges.back()->state();
    out << "gauge " << gauges.size() - 1 << ": " << file << ": ";
    if (state["error"].is_null())
      out << state["name"].get<std::string>() << "\n";
    else
      out << "stopped: " << state["error"]["message"].get<std::string>() << "\n";
  }
  PanelApi api(std::move(gauges), options.scale);
  PanelServer server(api);
  int port = 0;
  try {
    port = server.bind(options.port);
  } catch (const std::exception& e) {
    err << "gaugehost: " << e.what() << "\n";
    return 1;
  }
  out << "Serving " << files.size() << (files.size() == 1 ? " gauge" : " gauges") << " at http://127.0.0.1:" << port
      << "/  (Ctrl-C stops)" << std::endl;

  std::atomic<bool> signalled = false;
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&signals, &signal);
    signalled = true;
    server.stop();
  });
  server.run();
  // The server also ends without a signal when its socket fails: wake the waiter.
  if (!signalled) pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  out << "stopped" << std::endl;
  return 0;
}

}  // namespace gaugehost
