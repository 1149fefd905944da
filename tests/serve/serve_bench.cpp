// Figures for `gaugehost serve` under load, from loopback clients only:
//  - requests per second and latency percentiles for 1, 8 and 32 clients
//    reading a gauge's state, and the same clients all clicking one gauge
//    (successful clicks per second, and how many were refused as busy);
//  - how long a normal client waits while 200 connections trickle a request
//    at one byte a second;
//  - how long a burst of 200 new connections takes to be answered;
//  - what a click costs the gauge itself (LiveGauge, as the worker runs it),
//    and what a picture costs when it is asked for.
// Every phase is bounded in time. Run by hand, never as a test:
//   build/tests/serve/serve_bench build/host/cli/gaugehost dist [SECONDS]
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "serve/live_gauge.h"

using namespace gaugehost::testing;
using gaugehost::Gauge;
using gaugehost::LiveGauge;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kClick = R"({"x": 280, "y": 103})";  // knob 2's right half on the transponder

struct Server {
  pid_t pid = -1;
  int port = 0;
};

// Starts `gaugehost serve` on a free port and reads the port from its first lines.
Server start_server(const std::string& gaugehost, const std::string& dist) {
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  Server server;
  server.pid = ::fork();
  if (server.pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    std::string transponder = dist + "/Zarn.transponder.gau", radio = dist + "/Zarn.radio.gau";
    ::execl(gaugehost.c_str(), gaugehost.c_str(), "serve", transponder.c_str(), radio.c_str(), "--port", "0",
            static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(out[1]);
  std::string printed;
  char c;
  while (printed.find("(Ctrl-C stops)") == std::string::npos && ::read(out[0], &c, 1) == 1) printed += c;
  size_t at = printed.find("http://127.0.0.1:");
  if (at == std::string::npos) {
    std::fprintf(stderr, "serve_bench: gaugehost serve printed no URL:\n%s\n", printed.c_str());
    std::exit(1);
  }
  server.port = std::atoi(printed.c_str() + at + 17);
  return server;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  std::vector<double> latencies;  // ms, of every answered request
  size_t ok = 0, busy = 0, other = 0, failed = 0;
};

double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(p / 100 * double(values.size())))];
}

// `clients` keep-alive connections each sending the request again and again for `seconds`.
Figures hammer(int port, int clients, double seconds, const std::string& method, const std::string& path,
               const std::string& body) {
  std::vector<Figures> each(size_t(clients), Figures{});
  std::vector<std::thread> threads;
  auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&, i] {
      HttpClient client(port);
      Figures& mine = each[size_t(i)];
      while (Clock::now() < until) {
        auto sent = Clock::now();
        auto reply = client.request(method, path, body);
        if (!reply) {
          ++mine.failed;
          continue;
        }
        mine.latencies.push_back(ms(Clock::now() - sent));
        if (reply->status == 200) ++mine.ok;
        else if (reply->status == 503) ++mine.busy;
        else ++mine.other;
      }
    });
  for (auto& t : threads) t.join();
  Figures all;
  for (Figures& f : each) {
    all.latencies.insert(all.latencies.end(), f.latencies.begin(), f.latencies.end());
    all.ok += f.ok;
    all.busy += f.busy;
    all.other += f.other;
    all.failed += f.failed;
  }
  return all;
}

void print_row(const char* what, int clients, double seconds, Figures f) {
  std::printf("%-22s %3d  %9.0f  %9.0f  %7.2f  %7.2f  %7.2f  %8.2f  %6zu  %6zu\n", what, clients,
              double(f.latencies.size()) / seconds, double(f.ok) / seconds, percentile(f.latencies, 50),
              percentile(f.latencies, 90), percentile(f.latencies, 99), percentile(f.latencies, 100), f.busy,
              f.other + f.failed);
}

// 200 connections each sending a request one byte a second while one
// normal client reads the page and a state every 100 ms.
void trickle(int port, double seconds) {
  constexpr int kTricklers = 200;
  std::atomic<bool> done = false;
  std::vector<std::thread> tricklers;
  for (int i = 0; i < kTricklers; ++i)
    tricklers.emplace_back([&] {
      int fd = connect_loopback(port);
      const std::string request = "GET /api/gauges HTTP/1.1\r\nX-Slow: " + std::string(1000, 'a');
      for (size_t at = 0; at < request.size() && !done && fd >= 0; ++at) {
        ::send(fd, &request[at], 1, MSG_NOSIGNAL);
        for (int wait = 0; wait < 20 && !done; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (fd >= 0) ::close(fd);
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Figures f;
  auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < until) {
    for (const char* path : {"/", "/api/gauges/0"}) {
      HttpClient client(port, std::chrono::seconds(30));  // a new connection each time, as a fresh page load
      auto sent = Clock::now();
      auto reply = client.get(path);
      if (!reply) ++f.failed;
      else (reply->status == 200 ? f.ok : f.other)++, f.latencies.push_back(ms(Clock::now() - sent));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  done = true;
  for (auto& t : tricklers) t.join();
  std::printf("with %d trickling connections, a normal client's page and state: %zu answered, %zu failed; "
              "latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              kTricklers, f.ok, f.failed + f.other, percentile(f.latencies, 50), percentile(f.latencies, 99),
              percentile(f.latencies, 100));
}

// 200 new connections at once, one request each.
void burst(int port) {
  constexpr int kClients = 200;
  std::vector<double> latencies(kClients, -1);
  std::vector<std::thread> threads;
  std::atomic<bool> go = false;
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      auto sent = Clock::now();
      HttpClient client(port, std::chrono::seconds(30));
      auto reply = client.get("/api/gauges");
      if (reply && reply->status == 200) latencies[size_t(i)] = ms(Clock::now() - sent);
    });
  auto started = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  double all = ms(Clock::now() - started);
  size_t failed = size_t(std::count(latencies.begin(), latencies.end(), -1.0));
  std::erase(latencies, -1.0);
  std::printf("a burst of %d new connections: all done in %.0f ms, %zu failed; latency p50 %.2f ms, max %.2f ms\n",
              kClients, all, failed, percentile(latencies, 50), percentile(latencies, 100));
}

// The worker's own cost: clicks and picture requests on a LiveGauge in this process.
void worker_costs() {
  LiveGauge gauge(std::string(ZARN_DIST_DIR) + "/Zarn.transponder.gau", Gauge::Options{}, 2);
  constexpr int kClicks = 2000, kPictures = 50;
  auto started = Clock::now();
  for (int i = 0; i < kClicks; ++i) gauge.click(280, 103);
  double click = ms(Clock::now() - started) / kClicks;
  started = Clock::now();
  for (int i = 0; i < kPictures; ++i) {
    gauge.click(280, 103);  // a new picture each time
    gauge.picture_png();
  }
  double picture = ms(Clock::now() - started) / kPictures - click;
  std::printf("the gauge's own work: a click (with its refresh and new state) %.3f ms; drawing and encoding a "
              "changed picture %.2f ms\n",
              click, picture);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: serve_bench GAUGEHOST DIST_DIR [SECONDS per phase, default 3]\n");
    return 2;
  }
  double seconds = argc > 3 ? std::atof(argv[3]) : 3.0;
  Server server = start_server(argv[1], argv[2]);
  std::printf("gaugehost serve on port %d, %.0f s per phase, loopback clients\n\n", server.port, seconds);
  std::printf("%-22s %3s  %9s  %9s  %7s  %7s  %7s  %8s  %6s  %6s\n", "workload", "cl", "answers/s", "200/s",
              "p50 ms", "p90 ms", "p99 ms", "max ms", "503", "other");
  for (int clients : {1, 8, 32})
    print_row("state of one gauge", clients, seconds, hammer(server.port, clients, seconds, "GET", "/api/gauges/0", ""));
  for (int clients : {1, 8, 32})
    print_row("clicks on one gauge", clients, seconds,
              hammer(server.port, clients, seconds, "POST", "/api/gauges/0/click", kClick));
  for (int clients : {1, 8, 32})
    print_row("picture of one gauge", clients, seconds,
              hammer(server.port, clients, seconds, "GET", "/api/gauges/0/picture.png", ""));
  std::printf("\n");
  trickle(server.port, std::max(seconds, 5.0));
  burst(server.port);
  worker_costs();
  ::kill(server.pid, SIGTERM);
  ::waitpid(server.pid, nullptr, 0);
  return 0;
}
