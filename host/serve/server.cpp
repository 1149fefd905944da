#include "serve/server.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <iostream>
#include <limits>
#include <optional>
#include <thread>

#include "image/printable.h"
#include "render/renderer.h"
#include "serve/connection.h"
#include "serve/file_watch.h"
#include "serve/gauge_worker.h"

namespace gaugehost {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::chrono::milliseconds kAfterGrace{500};  // for the answers the end of the grace time gave

}  // namespace

struct PanelServer::Impl {
  Impl(PanelApi& api, ConnectionLimits limits)
      : loop(std::make_unique<asio::io_context>(1)),
        gate(std::make_shared<LoopGate>()),
        pool{*loop, api, gate, limits, 0, false, {}, nullptr} {
    grace_timer.emplace(*loop);
    accept_timer.emplace(*loop);
    gate->loop = loop.get();
  }
  ~Impl() {
    {
      std::lock_guard lock(gate->mutex);
      gate->loop = nullptr;
    }
    close_all();
    // A timer reaches into its loop when it is destroyed: both go before it.
    grace_timer.reset();
    accept_timer.reset();
    acceptor.reset();
    loop.reset();  // drops what still waits on it while the pool is there
  }

  void accept() {
    acceptor->async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (error == asio::error::operation_aborted || !acceptor || !acceptor->is_open()) return;
      if (!error) take(std::move(socket));
      // Out of descriptors (or kernel memory), the connection stays in the
      // backlog: trying again at once would spin, so wait for some to close.
      if (error == asio::error::no_descriptors || error.value() == ENFILE || error == asio::error::no_buffer_space ||
          error == asio::error::no_memory) {
        accept_timer->expires_after(kAcceptBackoff);
        accept_timer->async_wait([this](boost::system::error_code e) {
          if (!e && acceptor && acceptor->is_open()) accept();
        });
        return;
      }
      accept();
    });
  }

  // A new connection, within the cap: the oldest idle connection makes room.
  // One whose request has arrived but is not read yet is not idle: closing
  // it would lose a request its client already sent.
  void take(tcp::socket socket) {
    if (pool.open.size() >= pool.limits.open) {
      std::shared_ptr<Connection> oldest;
      for (const auto& c : pool.open)
        if (c->idle() && (!oldest || c->since() < oldest->since()) && !c->has_input()) oldest = c;
      if (oldest) oldest->close();
    }
    if (pool.open.size() >= pool.limits.open) return refuse_busy(std::move(socket));
    Connection::open(std::move(socket), pool)->start();
  }

  // Over the cap: 503 in what the socket takes at once, then closed. The
  // answer is a few hundred bytes, which a new socket's buffer always takes.
  static void refuse_busy(tcp::socket socket) {
    static const std::string answer = [] {
      std::string body = R"({"error":"the server has too many open connections; try again"})";
      return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
             "Retry-After: 1\r\nConnection: close\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body;
    }();
    boost::system::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.send(asio::buffer(answer), 0, ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  void close_all() {
    while (!pool.open.empty()) pool.open.front()->close();
  }

  void begin_drain(std::chrono::milliseconds grace, std::function<void()> grace_over) {
    if (pool.draining) return;
    pool.draining = true;
    pool.on_empty = [this] { loop->stop(); };
    if (acceptor && acceptor->is_open()) {
      // Connections already in the backlog sent their requests before the stop.
      boost::system::error_code error;
      acceptor->non_blocking(true, error);
      for (;;) {
        tcp::socket socket(*loop);
        acceptor->accept(socket, error);
        if (error) break;
        take(std::move(socket));
      }
      acceptor->close(error);
    }
    std::vector<std::shared_ptr<Connection>> idle;
    for (const auto& c : pool.open)
      if (c->idle() && !c->has_input()) idle.push_back(c);
    for (const auto& c : idle) c->close();
    if (pool.open.empty()) return loop->stop();
    grace_timer->expires_after(grace);
    grace_timer->async_wait([this, grace_over = std::move(grace_over)](boost::system::error_code error) {
      if (error) return;
      if (grace_over) grace_over();
      grace_timer->expires_after(kAfterGrace);
      grace_timer->async_wait([this](boost::system::error_code e) {
        if (!e) loop->stop();
      });
    });
  }

  std::unique_ptr<asio::io_context> loop;
  std::shared_ptr<LoopGate> gate;
  ConnectionPool pool;
  std::optional<asio::steady_timer> grace_timer;
  std::optional<asio::steady_timer> accept_timer;  // the wait after accepting failed for want of descriptors
  std::optional<tcp::acceptor> acceptor;
};

PanelServer::PanelServer(PanelApi& api, ConnectionLimits limits) : impl_(std::make_unique<Impl>(api, limits)) {}

PanelServer::~PanelServer() = default;

int PanelServer::bind(int port) {
  boost::system::error_code error;
  tcp::acceptor& acceptor = impl_->acceptor.emplace(*impl_->loop);
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), uint16_t(port));
  acceptor.open(endpoint.protocol(), error);
  // Reuse the address (a restart need not wait out old connections) but not
  // the port: a second server on a port in use must fail, not share it.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  // The kernel cuts any backlog down to the largest it grants
  // (net.core.somaxconn), so asking for the most there is gets that.
  if (!error) acceptor.listen(std::numeric_limits<int>::max(), error);
  if (error) {
    impl_->acceptor.reset();
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) +
                             " (in use? --port 0 takes any free port)");
  }
  impl_->pool.port = acceptor.local_endpoint().port();
  return impl_->pool.port;
}

void PanelServer::run() {
  if (!impl_->acceptor) throw std::logic_error("PanelServer::run before bind");
  impl_->accept();
  impl_->loop->run();
  impl_->close_all();
  boost::system::error_code ignored;
  impl_->acceptor->close(ignored);
}

void PanelServer::stop() { impl_->loop->stop(); }

void PanelServer::drain(std::chrono::milliseconds grace, std::function<void()> grace_over) {
  asio::post(*impl_->loop, [impl = impl_.get(), grace, grace_over = std::move(grace_over)]() mutable {
    impl->begin_drain(grace, std::move(grace_over));
  });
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
  // by one thread that stops the server; every other thread, the gauges'
  // and the server's included, inherits the blocked mask set here.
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

  // The gauges load and start side by side, each in its worker.
  std::vector<WorkerGauge*> workers;
  std::vector<std::unique_ptr<GaugeService>> gauges;
  try {
    for (const std::string& file : files) {
      auto worker = std::make_unique<WorkerGauge>(gauges.size(), file, gauge_options, options.scale, limits,
                                                  WorkerProgram{.path = options.worker_program, .crash_at = ""});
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

  auto api = std::make_unique<PanelApi>(std::move(gauges), options.scale);
  PanelServer server(*api);
  int port = 0;
  try {
    port = server.bind(options.port);
  } catch (const std::exception& e) {
    err << "gaugehost: " << e.what() << "\n";
    return 1;
  }
  out << "Serving " << files.size() << (files.size() == 1 ? " gauge" : " gauges") << " at http://127.0.0.1:" << port
      << "/  (Ctrl-C stops)" << std::endl;
  if (options.watch) out << "Watching the module and declaration files: a gauge reloads when one changes" << std::endl;

  std::atomic<bool> served = false;
  // The host closing: every idle gauge unloads, side by side, then every
  // worker ends. Past the grace time a gauge still busy is stuck; once the
  // requests are done, one may still be drawing its first picture.
  const auto unload_limit = std::chrono::milliseconds(1000 + 2 * uint64_t(load.deadline_ms));
  auto end_workers_within = [&](std::chrono::milliseconds idle_within) {
    std::vector<std::thread> unloading;
    for (WorkerGauge* worker : workers)
      unloading.emplace_back([worker, idle_within, unload_limit] { worker->unload(idle_within, unload_limit); });
    for (std::thread& t : unloading) t.join();
    for (WorkerGauge* worker : workers) worker->kill();
  };
  auto end_workers = [&] { end_workers_within(std::chrono::milliseconds(0)); };
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&signals, &signal);
    if (served) return;
    server.drain(options.stop_grace, end_workers);
    sigwait(&signals, &signal);  // a second signal, or the wake-up once the server ended
    server.stop();
  });
  std::optional<std::thread> watcher;
  std::atomic<bool> watching = options.watch;
  if (options.watch)
    watcher.emplace([&] {
      FileWatch watch(files);
      while (watching) {
        std::this_thread::sleep_for(FileWatch::kInterval);
        for (size_t i : watch.changed())
          workers[i]->restart("reload: " + watch.what_changed(i) + " changed on disk");
      }
    });
  server.run();
  served = true;
  watching = false;
  pthread_kill(waiter.native_handle(), SIGTERM);  // wakes the waiter whichever sigwait it is in
  waiter.join();
  if (watcher) watcher->join();
  end_workers_within(std::chrono::milliseconds(250));
  // A fault at the unload, said as a fault at the start is.
  for (size_t i = 0; i < workers.size(); ++i) {
    nlohmann::json state = nlohmann::json::parse(workers[i]->state_text());
    if (!state["error"].is_null() && state["error"]["during"] == "unload")
      out << "gauge " << i << ": " << files[i] << ": stopped: "
          << terminal_text(state["error"]["message"].get<std::string>()) << "\n";
  }
  api.reset();
  out << "stopped" << std::endl;
  return 0;
}

}  // namespace gaugehost
