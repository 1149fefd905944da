// The live page under load, over loopback only and bounded in count and
// time: many clients on both gauges at once lose and double nothing,
// connections trickling a request delay no one, and a worker killed after
// the load keeps its card and comes back.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "http_client.h"
#include "serve/gauge_worker.h"
#include "serve/server.h"
#include "support.h"
#include "waiting.h"

namespace gaugehost::testing {
namespace {

using Clock = std::chrono::steady_clock;
enum LoadSlot : size_t { kLoadTransponder = 0, kLoadRadio = 1 };

class ServeLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::unique_ptr<GaugeService>> gauges;
    for (const char* file : {"Zarn.transponder.gau", "Zarn.radio.gau"}) {
      auto worker = std::make_unique<WorkerGauge>(gauges.size(), module_path(file), Gauge::Options{}, 1,
                                                   GaugeWorkerLimits{}, gaugehost_worker());
      workers.push_back(worker.get());
      gauges.push_back(std::move(worker));
    }
    for (WorkerGauge* worker : workers) ASSERT_TRUE(worker->wait_started(kPromptly)) << "a gauge did not start";
    api = std::make_unique<PanelApi>(std::move(gauges), 1);
    // A request may take as long as a connection trickling it needs: the
    // tricklers below stay open and unanswered however slow the machine.
    server = std::make_unique<PanelServer>(*api, ConnectionLimits{.request = std::chrono::hours(1),
                                                                  .reply = kPromptly, .idle = kPromptly});
    port = server->bind(0);
    thread = std::thread([this] { server->run(); });
  }
  void TearDown() override {
    if (server) server->stop();
    if (thread.joinable()) thread.join();
  }

  json get_json(const std::string& path) {
    HttpClient client(port);
    auto reply = client.get(path);
    EXPECT_TRUE(reply && reply->status == 200) << path;
    return reply ? json::parse(reply->body, nullptr, false) : json();
  }
  // The whole log of a gauge, page by page.
  json whole_log(size_t gauge) {
    json all = json::array();
    for (uint64_t since = 0;;) {
      json page = get_json("/api/gauges/" + std::to_string(gauge) + "/log?since=" + std::to_string(since));
      EXPECT_FALSE(page.value("dropped", true));
      for (const json& entry : page["entries"]) all.push_back(entry);
      if (page["next"] >= page["end"]) return all;
      since = page["next"];
    }
  }

  std::vector<WorkerGauge*> workers;
  std::unique_ptr<PanelApi> api;
  std::unique_ptr<PanelServer> server;
  std::thread thread;
  int port = 0;
};

TEST_F(ServeLoad, ManyClientsOnBothGaugesLoseAndDoubleNothing) {
  constexpr int kClickers = 12, kSetters = 8, kReaders = 4, kEach = 25;
  std::mutex mutex;
  size_t clicks = 0, busy = 0;
  std::vector<uint32_t> sets;  // acknowledged values
  std::vector<std::string> problems;
  std::atomic<int> writers_left = kClickers + kSetters;
  auto check = [&](const std::optional<HttpReply>& reply, const std::string& what) {
    std::lock_guard lock(mutex);
    if (!reply) problems.push_back(what + ": no answer");
    else if (reply->status == 503 && reply->header("Retry-After") != "1") problems.push_back(what + ": 503 without Retry-After");
    else if (reply->status == 503) ++busy;
    else if (reply->status != 200) problems.push_back(what + ": " + std::to_string(reply->status) + " " + reply->body);
    return reply && reply->status == 200;
  };
  std::vector<std::thread> clients;
  for (int c = 0; c < kClickers; ++c)
    clients.emplace_back([&] {
      HttpClient client(port);
      for (int i = 0; i < kEach; ++i)
        if (check(client.post("/api/gauges/0/click", R"({"x": 280, "y": 103})"), "click")) {
          std::lock_guard lock(mutex);
          ++clicks;
        }
      --writers_left;
    });
  for (int c = 0; c < kSetters; ++c)
    clients.emplace_back([&, c] {
      HttpClient client(port);
      for (int i = 0; i < kEach; ++i) {
        uint32_t value = uint32_t(0x1000 * (c + 1) + i);
        json body = {{"token", "TOKEN_RADIO_FREQUENCY"}, {"value", value}};
        if (check(client.post("/api/gauges/1/variables", body.dump()), "set")) {
          std::lock_guard lock(mutex);
          sets.push_back(value);
        }
      }
      --writers_left;
    });
  for (int c = 0; c < kReaders; ++c)
    clients.emplace_back([&, c] {
      HttpClient client(port);
      const std::string paths[] = {"/api/gauges", "/api/gauges/0/picture.png", "/api/gauges/1/log?since=0", "/"};
      for (int i = 0; writers_left > 0; ++i) check(client.get(paths[(c + i) % 4]), "read");
    });
  for (std::thread& t : clients) t.join();
  std::cout << clicks << " clicks and " << sets.size() << " sets acknowledged, " << busy << " refused as busy\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems, the first: " << problems.front();
  EXPECT_GT(clicks, 0u);

  // Every acknowledged click ran once and sent one event; nothing refused ran.
  json log = whole_log(kLoadTransponder);
  size_t click_actions = 0, click_events = 0;
  for (const json& e : log) {
    click_actions += e["kind"] == "action" && e["context"] == "click";
    click_events += e["kind"] == "event" && e["context"] == "click";
  }
  EXPECT_EQ(click_actions, clicks);
  EXPECT_EQ(click_events, clicks);

  // Every acknowledged set was made once, and the value read back is the last one made.
  std::multiset<std::string> made, acknowledged;
  std::string last;
  for (const json& e : whole_log(kLoadRadio))
    if (e["kind"] == "action" && e["context"] == "variables") made.insert(last = e["text"].get<std::string>());
  char text[64];
  for (uint32_t value : sets) {
    std::snprintf(text, sizeof text, "set TOKEN_RADIO_FREQUENCY = 0x%04X", value);
    acknowledged.insert(text);
  }
  EXPECT_TRUE(made == acknowledged) << made.size() << " sets made, " << acknowledged.size() << " acknowledged";
  json radio = get_json("/api/gauges/1");
  EXPECT_EQ("set TOKEN_RADIO_FREQUENCY = " + variable(radio, "TOKEN_RADIO_FREQUENCY")["text"].get<std::string>(), last);

  // A worker killed after all that keeps its card and its whole log, and comes back.
  const uint64_t log_end = get_json("/api/gauges/0")["log_end"];
  signal_worker(*workers[kLoadTransponder], SIGKILL);
  json stopped;
  EXPECT_TRUE(eventually("the killed worker's card to stop", [&] {
    stopped = get_json("/api/gauges/0");
    return stopped["status"] == "stopped";
  }));
  EXPECT_EQ(stopped["error"]["kind"], "killed");
  HttpClient client(port);
  auto picture = client.get("/api/gauges/0/picture.png");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->status, 200);
  EXPECT_EQ(whole_log(kLoadTransponder).size(), log_end + 1);
  auto restarted = client.post("/api/gauges/0/restart", "{}");
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restarted->status, 200);
  EXPECT_EQ(variable(json::parse(restarted->body)["gauge"], "TOKEN_TRANSPONDER_CODE"),
            variable(stopped, "TOKEN_TRANSPONDER_CODE"));
}

TEST_F(ServeLoad, TricklingConnectionsDelayNoOne) {
  // 200 connections each send a request a byte at a time, far slower than
  // anyone would; meanwhile a normal client loads the page and a state
  // again and again, each on a new connection.
  constexpr int kTricklers = 200;
  std::vector<int> tricklers;
  for (int i = 0; i < kTricklers; ++i) {
    int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    tricklers.push_back(fd);
  }
  std::atomic<bool> done = false;
  std::thread trickle([&] {
    const std::string request = "GET /api/gauges HTTP/1.1\r\nX-Slow: " + std::string(1000, 'a');
    for (size_t at = 0; at < request.size() && !done; ++at) {
      for (int fd : tricklers) ::send(fd, &request[at], 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the tricklers' pace, not a wait for the server
    }
  });
  double slowest = 0;
  for (int i = 0; i < 20; ++i) {
    for (const char* path : {"/", "/api/gauges/0"}) {
      HttpClient client(port);
      auto sent = Clock::now();
      auto reply = client.get(path);
      slowest = std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      ASSERT_TRUE(reply) << path;
      EXPECT_EQ(reply->status, 200) << path;
    }
  }
  std::cout << "the slowest of 40 requests beside " << kTricklers << " trickling connections took " << slowest
            << " ms\n";
  // The normal client was served while every trickling connection was still
  // open and unanswered: none of them had to be cut off first.
  size_t still_waiting = 0;
  for (int fd : tricklers) {
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    still_waiting += ::poll(&ready, 1, 0) == 0;
  }
  EXPECT_EQ(still_waiting, size_t(kTricklers));
  done = true;
  trickle.join();
  for (int fd : tricklers) ::close(fd);
}

}  // namespace
}  // namespace gaugehost::testing
