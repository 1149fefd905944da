#include "serve/server.h"

#include <httplib.h>
#include <pthread.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iostream>
#include <thread>

#include "image/printable.h"
#include "render/renderer.h"
#include "serve/connection.h"
#include "serve/gauge_worker.h"
#include "serve/trust.h"

namespace gaugehost {

namespace {

// The connection the calling server thread is serving, for the handlers that
// httplib calls without it.
thread_local Connection* current_connection = nullptr;

constexpr size_t kRequestsPerConnection = 100;

// httplib's server with our own connection loop: each request is read
// through a Connection, so its limits hold however the request is sent.
class LimitedServer : public httplib::Server {
 public:
  std::atomic<bool> stopping = false;

 private:
  bool process_and_close_socket(socket_t sock) override {
    // A reply goes out as headers, then body: without this the body waits
    // for the client's delayed acknowledgement of the headers (40 ms).
    int yes = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    {
      Connection connection(sock, stopping);
      for (size_t left = kRequestsPerConnection; left > 0 && !stopping; --left) {
        if (!connection.await_request()) break;
        connection.begin_request();
        current_connection = &connection;
        bool closed = false;
        bool ok = process_request(connection, left == 1, closed, [](httplib::Request&) {});
        current_connection = nullptr;
        if (connection.over_limit() || connection.timed_out()) {
          connection.finish_refusal();
          break;
        }
        if (!ok || closed) break;
      }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
  }
};

ApiRequest to_api(const httplib::Request& request) {
  ApiRequest out;
  out.method = request.method;
  out.path = request.path;
  for (const auto& [key, value] : request.params) out.query.emplace(key, value);
  out.content_type = request.get_header_value("Content-Type");
  out.body = request.body;
  return out;
}

std::vector<std::string_view> header_values(const httplib::Request& request, const char* name) {
  std::vector<std::string_view> values;
  auto [from, to] = request.headers.equal_range(name);  // the header map ignores case
  for (auto it = from; it != to; ++it) values.push_back(it->second);
  return values;
}

void refuse(httplib::Response& response, int status, const std::string& message) {
  response.status = status;
  response.set_content(nlohmann::json{{"error", message}}.dump(), "application/json");
}

}  // namespace

struct PanelServer::Impl {
  explicit Impl(PanelApi& api) : api(api) {}
  PanelApi& api;
  LimitedServer http;
  std::atomic<int> port = 0;
};

PanelServer::PanelServer(PanelApi& api) : impl_(std::make_unique<Impl>(api)) {
  LimitedServer& http = impl_->http;
  http.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  http.set_payload_max_length(kMaxBody);
  // Reuse the address (a restart need not wait out old connections) but not
  // the port: a second server on a port in use must fail, not share it.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Runs once the headers are read, before any body: headers over their
  // limits and requests from anywhere but this server's own page stop here.
  http.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    Connection* connection = current_connection;
    if ((connection && connection->header_bytes() > kMaxHeaderBytes) || request.headers.size() > kMaxHeaders) {
      refuse(response, 431, "the request's headers are too large");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (connection) connection->allow_body();
    RequestOrigin origin{request.method, header_values(request, "Host"), header_values(request, "Origin")};
    if (auto refusal = refuse_foreign(origin, impl_->port)) {
      refuse(response, refusal->status, refusal->message);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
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
  // Refusals the server makes before a handler runs (a request over a limit,
  // one it cannot read) still answer in the API's JSON shape.
  http.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    Connection* connection = current_connection;
    if (connection && connection->over_limit())
      refuse(response, connection->in_body() ? 413 : 431,
             connection->in_body() ? "the body is too large" : "the request's headers are too large");
    else if (connection && connection->timed_out())
      refuse(response, 408, "the request did not arrive in time");
    else if (response.body.empty())
      refuse(response, response.status,
             response.status == 413 ? "the body is too large" : "the request cannot be read");
  });
}

PanelServer::~PanelServer() = default;

int PanelServer::bind(int port) {
  bool bound = port == 0 ? (port = impl_->http.bind_to_any_port("127.0.0.1")) > 0
                         : impl_->http.bind_to_port("127.0.0.1", port);
  if (!bound)
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) +
                             " (in use? --port 0 takes any free port)");
  impl_->port = port;
  return port;
}

void PanelServer::run() { impl_->http.listen_after_bind(); }

void PanelServer::stop() {
  impl_->http.stopping = true;
  impl_->http.stop();
}

namespace {

// A state's text (UTF-8, see serve/page_text.h) for the terminal: one
// character each, through the printable filter.
std::string terminal_text(const std::string& utf8) {
  std::string characters;
  for (char c : utf8)
    if ((uint8_t(c) & 0xC0) != 0x80) characters += c;  // a sequence's lead byte stands for it
  return printable(characters);
}

bool signal_pending(const sigset_t& signals) {
  timespec now{0, 0};
  return sigtimedwait(&signals, nullptr, &now) > 0;
}

}  // namespace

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

  // SIGINT and SIGTERM are taken by this thread while the gauges start, then
  // by one thread that ends the workers and stops the server; every other
  // thread, the server's included, inherits the blocked mask set here.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  Gauge::Options gauge_options{load, {}};  // warnings go to each gauge's log
  // A worker's answer deadline is only the backstop behind the per-call
  // deadline: it leaves room for the several calls of a start or an action.
  GaugeWorkerLimits limits;
  limits.answer = std::max(limits.answer, std::chrono::milliseconds(5 * uint64_t(load.deadline_ms)));

  // Every worker is forked here, before any thread starts; they load and
  // start their gauges side by side.
  std::vector<WorkerGauge*> workers;
  std::vector<std::unique_ptr<GaugeService>> gauges;
  try {
    for (const std::string& file : files) {
      auto worker = std::make_unique<WorkerGauge>(gauges.size(), file, gauge_options, options.scale, limits);
      workers.push_back(worker.get());
      gauges.push_back(std::move(worker));
    }
  } catch (const std::exception& e) {
    err << "gaugehost: " << e.what() << "\n";
    return 1;
  }
  for (size_t i = 0; i < workers.size(); ++i) {
    while (!workers[i]->wait_started(std::chrono::milliseconds(50))) {
      if (signal_pending(signals)) {
        for (WorkerGauge* worker : workers) worker->kill();
        out << "stopped" << std::endl;
        return 0;
      }
    }
    nlohmann::json state = nlohmann::json::parse(workers[i]->state_text());
    out << "gauge " << i << ": " << files[i] << ": ";
    if (state["error"].is_null())
      out << terminal_text(state["name"].get<std::string>()) << "\n";
    else
      out << "stopped: " << terminal_text(state["error"]["message"].get<std::string>()) << "\n";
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

  std::atomic<bool> signalled = false, served = false;
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&signals, &signal);
    signalled = true;
    // Workers first: a request waiting on a stuck gauge then ends at once.
    for (WorkerGauge* worker : workers) worker->kill();
    // A stop that comes before the server started listening is lost: repeat.
    while (!served) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  server.run();
  served = true;
  // The server also ends without a signal when its socket fails: wake the waiter.
  if (!signalled) pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  out << "stopped" << std::endl;
  return 0;
}

}  // namespace gaugehost
