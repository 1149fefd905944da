// `serve` against hostile modules and hostile neighbours, over a real socket
// with every gauge in its own worker process: foreign pages, oversized and
// slow requests, a gauge stuck in an endless loop, a worker that crashes, a
// gauge name that is not UTF-8, and Ctrl-C while a gauge is stuck.
#include <httplib.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "image/pe_image.h"
#include "serve/gauge_worker.h"
#include "serve/server.h"
#include "http_client.h"
#include "support.h"

namespace gaugehost::testing {
namespace {

// No instruction budget and no deadline: an endless loop runs until killed.
constexpr uint64_t kNoBudget = uint64_t(1) << 50;
constexpr unsigned kNoDeadline = 3'600'000;

std::string transponder_bytes() {
  std::ifstream in(module_path("Zarn.transponder.gau"), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string write_scratch(const std::string& name, const std::string& bytes) {
  std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A copy of the transponder whose gauge name holds bytes that are not UTF-8:
// "Z\xE4rn\xFFtransponder" (Windows-1252 for "Zärnÿtransponder").
std::string latin_name_module() {
  std::string bytes = transponder_bytes();
  size_t at = bytes.find(std::string("Zarn.transponder\0", 17));
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) bytes.replace(at, 5, "Z\xE4rn\xFF");
  return write_scratch("latin_name.gau", bytes);
}

// A copy of the transponder whose first knob handler is an endless loop
// (jmp to itself), and the point in the panel that runs it.
struct StuckModule {
  std::string path;
  int x = 0, y = 0;
};

const StuckModule& stuck_module() {
  static const StuckModule module = [] {
    StuckModule out;
    LiveGauge probe(module_path("Zarn.transponder.gau"), Gauge::Options{}, 1);
    json state = probe.state();
    for (const json& area : state["mouse_areas"]) {
      if (area["handler"].is_null()) continue;
      std::string bytes = transponder_bytes();
      std::vector<uint8_t> file(bytes.begin(), bytes.end());
      PeImage image = parse_pe(file);
      uint32_t rva = uint32_t(std::stoul(area["handler"].get<std::string>(), nullptr, 16)) - image.image_base;
      const Section* section = image.section_at(rva);
      EXPECT_NE(section, nullptr);
      bytes.replace(rva - section->virtual_address + section->raw_offset, 2, "\xEB\xFE");
      out.path = write_scratch("endless_handler.gau", bytes);
      out.x = area["x"].get<int>() + area["width"].get<int>() / 2;
      out.y = area["y"].get<int>() + area["height"].get<int>() / 2;
      break;
    }
    return out;
  }();
  return module;
}

// Sends raw bytes on a fresh connection and reads the answer until the server closes it.
std::string raw_request(int port, const std::string& bytes) {
  int sock = connect_loopback(port);
  EXPECT_GE(sock, 0);
  timeval timeout{10, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  for (size_t at = 0; at < bytes.size();) {
    ssize_t sent = ::send(sock, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) break;  // the server refused the rest
    at += size_t(sent);
  }
  ::shutdown(sock, SHUT_WR);
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(sock, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, size_t(got));
  ::close(sock);
  return answer;
}

class Isolation : public ::testing::Test {
 protected:
  enum Slot : size_t { kGood = 0, kStuck = 1, kLatin = 2, kRadio = 3 };

  void SetUp() override {
    Gauge::Options stuck_options;
    stuck_options.instruction_budget = kNoBudget;
    stuck_options.deadline_ms = kNoDeadline;
    GaugeWorkerLimits limits{.answer = std::chrono::milliseconds(3000), .queue = std::chrono::milliseconds(300)};
    std::vector<std::unique_ptr<GaugeService>> gauges;
    auto add = [&](const std::string& file, const Gauge::Options& options) {
      auto worker = std::make_unique<WorkerGauge>(gauges.size(), file, options, 1, limits, gaugehost_worker());
      workers.push_back(worker.get());
      gauges.push_back(std::move(worker));
    };
    add(module_path("Zarn.transponder.gau"), {});
    add(stuck_module().path, stuck_options);
    add(latin_name_module(), {});
    add(module_path("Zarn.radio.gau"), {});
    for (WorkerGauge* worker : workers) worker->wait_started(std::chrono::seconds(20));
    api = std::make_unique<PanelApi>(std::move(gauges), 1);
    server = std::make_unique<PanelServer>(*api);
    port = server->bind(0);
    thread = std::thread([this] { server->run(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(30, 0);
  }
  void TearDown() override {
    for (WorkerGauge* worker : workers) worker->kill();
    server->stop();
    thread.join();
  }

  json gauge_state(size_t index) { return json::parse(client->Get("/api/gauges/" + std::to_string(index))->body); }
  // A click that sends the stuck gauge into its endless loop, on a client of
  // its own; answers once the gauge is seen busy (a refresh is refused).
  std::future<httplib::Result> stuck_click() {
    auto stuck = std::async(std::launch::async, [this] {
      httplib::Client own("127.0.0.1", port);
      own.set_read_timeout(30, 0);
      json point = {{"x", stuck_module().x}, {"y", stuck_module().y}};
      return own.Post("/api/gauges/1/click", point.dump(), "application/json");
    });
    auto busy = client->Post("/api/gauges/1/refresh", "{}", "application/json");
    while (busy && busy->status == 200) busy = client->Post("/api/gauges/1/refresh", "{}", "application/json");
    return stuck;
  }
  httplib::Result click(size_t index, int x, int y) {
    return client->Post("/api/gauges/" + std::to_string(index) + "/click", json({{"x", x}, {"y", y}}).dump(),
                        "application/json");
  }

  std::vector<WorkerGauge*> workers;
  std::unique_ptr<PanelApi> api;
  std::unique_ptr<PanelServer> server;
  std::thread thread;
  int port = 0;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(Isolation, RequestsFromOtherPagesAreRefusedAndChangeNothing) {
  const std::string click_body = R"({"x": 280, "y": 103})";
  struct Case {
    const char* method;
    httplib::Headers headers;
  };
  const Case cases[] = {
      {"GET", {{"Host", "evil.example"}}},
      {"GET", {{"Host", "evil.example:" + std::to_string(port)}}},
      {"POST", {{"Host", "evil.example"}}},
      {"POST", {{"Origin", "http://evil.example"}}},
      {"POST", {{"Origin", "null"}}},
  };
  for (const Case& c : cases) {
    httplib::Request request;
    request.method = c.method;
    request.path = c.method == std::string("GET") ? "/api/gauges" : "/api/gauges/0/click";
    request.headers = c.headers;
    if (request.method == "POST") {
      request.body = click_body;
      request.set_header("Content-Type", "application/json");
    }
    auto answer = client->send(request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403) << c.method << " " << c.headers.begin()->second;
    json refusal = json::parse(answer->body, nullptr, false);
    EXPECT_TRUE(refusal.contains("error")) << answer->body;
    EXPECT_EQ(answer->body.find("Zarn"), std::string::npos);  // no state, no paths
  }
  EXPECT_EQ(variable(gauge_state(kGood), "TOKEN_TRANSPONDER_CODE")["text"], "0x0000");
  EXPECT_EQ(gauge_state(kGood)["refreshes"], 1);

  auto own = client->Post("/api/gauges/0/click", {{"Origin", "http://127.0.0.1:" + std::to_string(port)}}, click_body,
                          "application/json");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200) << own->body;
  EXPECT_EQ(variable(gauge_state(kGood), "TOKEN_TRANSPONDER_CODE")["text"], "0x0100");
}

TEST_F(Isolation, RequestLimitsHoldHoweverTheRequestIsSent) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string post = "POST /api/gauges/0/click HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n";
  auto chunked = [](const std::string& body) {
    std::string out;
    for (size_t at = 0; at < body.size(); at += 16384) {
      std::string part = body.substr(at, 16384);
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", part.size());
      out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
  };
  std::string many_headers;
  for (int i = 0; i < 200; ++i) many_headers += "X-Filler-" + std::to_string(i) + ": x\r\n";
  struct Case {
    const char* what;
    std::string request;
    const char* status_line;
    const char* message;
  };
  const Case cases[] = {
      {"a chunked body over the limit", post + "Transfer-Encoding: chunked\r\n\r\n" + chunked(std::string(4 << 20, ' ')),
       "HTTP/1.1 413", "the body is too large"},
      {"a body over the limit by its length", post + "Content-Length: 4194304\r\n\r\n" + std::string(4 << 20, ' '),
       "HTTP/1.1 413", "the body is too large"},
      {"a chunked body nested 60000 deep", post + "Transfer-Encoding: chunked\r\n\r\n" + chunked(std::string(60000, '[')),
       "HTTP/1.1 400", "nests deeper than 16 levels"},
      {"one header over the limit", "GET /api/gauges HTTP/1.1\r\n" + host + "X-Big: " + std::string(64 << 10, 'x') +
       "\r\n\r\n", "HTTP/1.1 431", "headers are too large"},
      {"one header of 100 KiB", "GET /api/gauges HTTP/1.1\r\n" + host + "X-Big: " + std::string(100 << 10, 'x') +
       "\r\n\r\n", "HTTP/1.1 431", "headers are too large"},
      {"headers over the limit by their number and size", "GET /api/gauges HTTP/1.1\r\n" + host +
       many_headers + many_headers + std::string(20 << 10, 'x') + ": y\r\n\r\n", "HTTP/1.1 431",
       "headers are too large"},
      {"too many headers", "GET /api/gauges HTTP/1.1\r\n" + host + many_headers + "\r\n", "HTTP/1.1 431",
       "headers are too large"},
      {"a request line over the limit", "GET /" + std::string(100 << 10, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
       "HTTP/1.1 414", "the request line is too long"},
  };
  for (const Case& c : cases) {
    std::string answer = raw_request(port, c.request);
    EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << c.what << ": " << answer.substr(0, 200);
    EXPECT_NE(answer.find(c.message), std::string::npos) << c.what << ": " << answer.substr(0, 400);
    EXPECT_LT(answer.size(), 1000u) << c.what;  // the request is never echoed back
  }
  EXPECT_EQ(gauge_state(kGood)["refreshes"], 1);
  EXPECT_EQ(client->Get("/api/gauges")->status, 200);
}

TEST_F(Isolation, ARequestIncompleteAtItsTimeLimitIsAnswered408) {
  PanelServer quick(*api, {.request = std::chrono::milliseconds(300), .reply = std::chrono::seconds(30),
                           .idle = std::chrono::seconds(5), .open = 512});
  int quick_port = quick.bind(0);
  std::thread serving([&] { quick.run(); });
  for (const std::string& part : {std::string("GET /api/gau"), "GET /api/gauges HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                                     std::to_string(quick_port) + "\r\n"}) {
    int sock = connect_loopback(quick_port);
    ASSERT_GE(sock, 0);
    ASSERT_EQ(::send(sock, part.data(), part.size(), MSG_NOSIGNAL), ssize_t(part.size()));
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = ::recv(sock, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, size_t(got));
    ::close(sock);
    EXPECT_EQ(answer.rfind("HTTP/1.1 408", 0), 0u) << part << ": " << answer;
    EXPECT_NE(answer.find("the request did not arrive in time"), std::string::npos) << answer;
  }
  quick.stop();
  serving.join();
}

TEST_F(Isolation, PastTheCapTheOldestIdleConnectionMakesRoom) {
  PanelServer small(*api, {.request = std::chrono::seconds(10), .reply = std::chrono::seconds(30),
                           .idle = std::chrono::seconds(5), .open = 3});
  int small_port = small.bind(0);
  std::thread serving([&] { small.run(); });
  auto closed_by_server = [](HttpClient& c) {
    return !c.send_raw("GET /api/gauges HTTP/1.1\r\nHost: x\r\n\r\n") || !c.read_reply();
  };
  // Three idle connections, the first the oldest; a fourth closes the first.
  std::vector<std::unique_ptr<HttpClient>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<HttpClient>(small_port, std::chrono::seconds(5)));
    ASSERT_EQ(idle.back()->get("/api/gauges")->status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  HttpClient fourth(small_port);
  ASSERT_EQ(fourth.get("/api/gauges")->status, 200);
  EXPECT_TRUE(closed_by_server(*idle[0]));
  EXPECT_EQ(idle[1]->get("/api/gauges")->status, 200);

  // With every connection in the middle of a request, a new one is refused with 503.
  std::vector<int> busy;
  for (int i = 0; i < 3; ++i) busy.push_back(connect_loopback(small_port));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int fd : busy) ::send(fd, "GET /api/", 9, MSG_NOSIGNAL);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  HttpClient refused(small_port);
  auto answer = refused.get("/api/gauges");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 503);
  EXPECT_EQ(answer->header("Retry-After"), "1");
  // A refused connection is closed at once and holds no place: once the
  // busy ones are gone, a new one is served although the refused clients
  // still hold their ends open.
  std::vector<int> held;
  for (int i = 0; i < 5; ++i) {
    int fd = connect_loopback(small_port);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string request = "GET /api/gauges HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(small_port) + "\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char buffer[4096];
    for (ssize_t n; got.find("try again") == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      got.append(buffer, size_t(n));
    EXPECT_EQ(got.rfind("HTTP/1.1 503", 0), 0u) << got;
  }
  for (int fd : busy) ::close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  HttpClient after(small_port);
  auto served = after.get("/api/gauges");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  for (int fd : held) ::close(fd);
  small.stop();
  serving.join();
}

TEST_F(Isolation, ModuleTextThatIsNotUtf8IsShownAsWindows1252) {
  auto list = client->Get("/api/gauges");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->status, 200) << list->body;
  json latin = json::parse(list->body)["gauges"][kLatin];
  EXPECT_EQ(latin["status"], "running") << latin.dump();
  EXPECT_EQ(latin["name"], "Z\xC3\xA4rn\xC3\xBFtransponder");
  EXPECT_EQ(gauge_state(kLatin)["name"], latin["name"]);
  auto refresh = client->Post("/api/gauges/2/refresh", "{}", "application/json");
  ASSERT_TRUE(refresh);
  EXPECT_EQ(refresh->status, 200);
}

TEST_F(Isolation, AStuckGaugeDelaysOnlyItsOwnCard) {
  std::atomic<bool> stuck_answered = false;
  auto stuck = std::async(std::launch::async, [&] {
    httplib::Client own("127.0.0.1", port);
    own.set_read_timeout(30, 0);
    json point = {{"x", stuck_module().x}, {"y", stuck_module().y}};
    auto answer = own.Post("/api/gauges/1/click", point.dump(), "application/json");
    stuck_answered = true;
    return answer ? std::make_pair(answer->status, answer->body) : std::make_pair(0, std::string());
  });
  // Until the stuck click is given up, the stuck gauge's actions are turned
  // away as busy, with a time to try again; its state and log answer from
  // what the server keeps, every other gauge answers, and so does the list.
  auto busy = client->Post("/api/gauges/1/refresh", "{}", "application/json");
  while (busy && busy->status == 200 && !stuck_answered) busy = client->Post("/api/gauges/1/refresh", "{}", "application/json");
  auto log = client->Get("/api/gauges/1/log?since=0");
  auto good = click(kGood, 280, 103);
  auto list = client->Get("/api/gauges");
  auto radio = client->Post("/api/gauges/3/refresh", "{}", "application/json");
  EXPECT_FALSE(stuck_answered);
  ASSERT_TRUE(good && list && radio && busy && log);
  EXPECT_EQ(good->status, 200);
  EXPECT_EQ(list->status, 200);
  EXPECT_EQ(radio->status, 200);
  EXPECT_EQ(log->status, 200);
  EXPECT_EQ(busy->status, 503) << busy->body;
  EXPECT_EQ(busy->get_header_value("Retry-After"), "1");
  EXPECT_EQ(json::parse(list->body)["gauges"][kStuck]["status"], "running");

  // The stuck click ends at the answer deadline: the worker is killed, the
  // card stopped, and the others keep serving.
  auto [status, body] = stuck.get();
  EXPECT_EQ(status, 409) << body;
  EXPECT_NE(body.find("did not answer within 3 s while running handler of area"), std::string::npos) << body;
  json stopped = gauge_state(kStuck);
  EXPECT_EQ(stopped["status"], "stopped");
  EXPECT_EQ(stopped["error"]["during"], "click");
  EXPECT_EQ(click(kGood, 280, 103)->status, 200);
}

TEST_F(Isolation, AKilledWorkerKeepsItsPastAndComesBackOnRestart) {
  ASSERT_EQ(click(kGood, 280, 103)->status, 200);
  const std::string before = client->Get("/api/gauges/0/picture.png")->body;
  uint64_t log_end = gauge_state(kGood)["log_end"];
  signal_worker(*workers[kGood], SIGKILL);  // from outside, while the gauge is idle

  auto refused = click(kGood, 280, 103);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 409);
  json stopped = gauge_state(kGood);
  EXPECT_EQ(stopped["status"], "stopped");
  EXPECT_EQ(stopped["error"]["kind"], "killed");
  const std::string message = stopped["error"]["message"];
  EXPECT_EQ(message, "the gauge's worker was killed by SIGKILL while idle");
  EXPECT_NE(refused->body.find(message), std::string::npos);
  // What the page showed stays: the last state, the picture, and the whole log with the cause at its end.
  EXPECT_EQ(variable(stopped, "TOKEN_TRANSPONDER_CODE")["text"], "0x0100");
  auto picture = client->Get("/api/gauges/0/picture.png");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->status, 200);
  EXPECT_EQ(picture->body, before);
  json log = json::parse(client->Get("/api/gauges/0/log?since=0")->body);
  ASSERT_EQ(log["entries"].size(), log_end + 1);
  EXPECT_TRUE(has_entry(log["entries"], "event", "send_event(EVENT_TRANSPONDER_SET, 0x100)"));
  EXPECT_EQ(log["entries"].back()["kind"], "fault");
  EXPECT_EQ(log["entries"].back()["text"], message);

  json all = json::parse(client->Get("/api/gauges")->body);
  EXPECT_EQ(all["gauges"][kGood]["status"], "stopped");
  EXPECT_EQ(all["gauges"][kLatin]["status"], "running");
  EXPECT_EQ(click(kLatin, 280, 103)->status, 200);

  // A restart starts it from load in a new worker, the squawk code kept; the log goes on.
  auto restarted = client->Post("/api/gauges/0/restart", "{}", "application/json");
  ASSERT_TRUE(restarted);
  ASSERT_EQ(restarted->status, 200) << restarted->body;
  json back = json::parse(restarted->body)["gauge"];
  EXPECT_EQ(back["status"], "running");
  EXPECT_EQ(back["restart"]["count"], 1);
  EXPECT_EQ(back["texts"], json({"0", "1", "0", "0"}));
  EXPECT_GT(back["picture"]["version"].get<uint64_t>(), stopped["picture"]["version"].get<uint64_t>());
  json after = json::parse(client->Get("/api/gauges/0/log?since=" + std::to_string(log_end + 1))->body)["entries"];
  EXPECT_TRUE(has_entry(after, "action", "restart: load "));
  EXPECT_TRUE(has_entry(after, "note", "variables kept: TOKEN_TRANSPONDER_CODE = 0x0100"));
  auto next = click(kGood, 280, 103);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(variable(json::parse(next->body)["gauge"], "TOKEN_TRANSPONDER_CODE")["text"], "0x0200");
}

TEST_F(Isolation, ACrashWhileRunningARoutineNamesIt) {
  auto stuck = stuck_click();
  signal_worker(*workers[kStuck], SIGSEGV);
  auto answer = stuck.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 409);
  json stopped = gauge_state(kStuck);
  EXPECT_EQ(stopped["error"]["kind"], "crash");
  EXPECT_EQ(stopped["error"]["message"].get<std::string>().rfind("the emulator crashed while running handler of area ", 0),
            0u)
      << stopped["error"].dump();
}

TEST_F(Isolation, ARestartEndsAStuckGauge) {
  auto stuck = stuck_click();
  auto restarted = client->Post("/api/gauges/1/restart", "{}", "application/json");
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restarted->status, 200) << restarted->body;
  EXPECT_EQ(json::parse(restarted->body)["gauge"]["status"], "running");
  auto answer = stuck.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 409);
  EXPECT_NE(answer->body.find("restarted before it answered"), std::string::npos) << answer->body;
  EXPECT_EQ(client->Post("/api/gauges/1/refresh", "{}", "application/json")->status, 200);
}

TEST(GaugeWorker, AWorkerOverItsMemoryCapStopsItsCard) {
  // A cap far below what any worker holds: the worker is ended the first
  // time the parent waits on it, starting or running the endless click.
  Gauge::Options options;
  options.instruction_budget = kNoBudget;
  options.deadline_ms = kNoDeadline;
  GaugeWorkerLimits limits;
  limits.resident_bytes = uint64_t(1) << 20;
  WorkerGauge gauge(0, stuck_module().path, options, 1, limits, gaugehost_worker());
  json point = {{"x", stuck_module().x}, {"y", stuck_module().y}};
  ApiRequest click{.method = "POST", .path = "/api/gauges/0/click", .query = {},
                   .content_type = "application/json", .body = point.dump()};
  EXPECT_EQ(gauge.handle("click", click).status, 409);
  json state = json::parse(gauge.state_text());
  EXPECT_EQ(state["status"], "stopped");
  EXPECT_EQ(state["error"]["kind"], "memory");
  EXPECT_NE(state["error"]["message"].get<std::string>().find("went over its memory cap (1 MiB) while running"),
            std::string::npos)
      << state["error"].dump();
}

TEST(GaugeWorker, AWorkerThatCrashesWhileStartingStopsItsCard) {
  WorkerGauge gauge(0, module_path("Zarn.transponder.gau"), Gauge::Options{}, 1, {},
                    {.path = ZARN_GAUGEHOST, .crash_at = "gauge_install"});
  ASSERT_TRUE(gauge.wait_started(std::chrono::seconds(20)));
  json state = json::parse(gauge.state_text());
  EXPECT_EQ(state["status"], "stopped");
  EXPECT_EQ(state["error"]["during"], "start");
  EXPECT_EQ(state["error"]["message"], "the emulator crashed while running gauge_install");
}

TEST(GaugeWorker, AWorkerThatCannotBeWaitedForStopsItsCardWithTheReasonNeverAStatus) {
  // A process that ignores SIGCHLD has its children reaped by the kernel:
  // waiting for the crashed worker fails, and must not read as an exit.
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &before);
  WorkerGauge gauge(0, module_path("Zarn.transponder.gau"), Gauge::Options{}, 1, {},
                    {.path = ZARN_GAUGEHOST, .crash_at = "gauge_install"});
  bool started = gauge.wait_started(std::chrono::seconds(20));
  ::sigaction(SIGCHLD, &before, nullptr);
  ASSERT_TRUE(started);
  json state = json::parse(gauge.state_text());
  EXPECT_EQ(state["status"], "stopped");
  EXPECT_EQ(state["error"]["kind"], "error");
  EXPECT_EQ(state["error"]["message"],
            "the server could not wait for the gauge's worker (No child processes) while answering start");
}

TEST(GaugeWorker, FewRequestsWaitForABusyGauge) {
  // While a click is stuck, at most `max_waiting` requests wait for the gauge;
  // the rest are turned away at once instead of holding a server thread each.
  Gauge::Options options;
  options.instruction_budget = kNoBudget;
  options.deadline_ms = kNoDeadline;
  GaugeWorkerLimits limits{.answer = std::chrono::milliseconds(4000), .queue = std::chrono::milliseconds(3000),
                           .max_waiting = 2};
  WorkerGauge gauge(0, stuck_module().path, options, 1, limits, gaugehost_worker());
  json point = {{"x", stuck_module().x}, {"y", stuck_module().y}};
  ApiRequest click{.method = "POST", .path = "/api/gauges/0/click", .query = {},
                   .content_type = "application/json", .body = point.dump()};
  auto stuck = std::async(std::launch::async, [&] { return gauge.handle("click", click).status; });
  ApiRequest refresh{.method = "POST", .path = "/api/gauges/0/refresh", .query = {}, .content_type = "application/json",
                     .body = "{}"};
  // Once a quick request is refused as busy, the click holds the gauge.
  for (bool holding = false; !holding;) holding = gauge.handle("refresh", refresh).status == 503;

  std::vector<std::future<std::string>> waiting;
  for (int i = 0; i < 5; ++i)
    waiting.push_back(std::async(std::launch::async, [&] { return gauge.handle("refresh", refresh).body; }));
  int turned_away = 0;
  for (auto& answer : waiting)
    turned_away += json::parse(answer.get()).value("error", "").starts_with("too many requests");
  EXPECT_EQ(turned_away, 3);
  EXPECT_EQ(stuck.get(), 409);
}

TEST_F(Isolation, SlowClientsDoNotBlockOtherRequests) {
  // Twelve clients each send a request one byte at a time, never finishing.
  std::atomic<bool> done = false;
  std::vector<std::thread> slow;
  for (int i = 0; i < 12; ++i)
    slow.emplace_back([&] {
      int sock = connect_loopback(port);
      const std::string request = "GET /api/gauges HTTP/1.1\r\nX-Slow: " + std::string(1000, 'a');
      for (size_t i = 0; i < request.size() && !done; ++i) {
        ::send(sock, &request[i], 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ::close(sock);
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 3; ++i) {
    auto answer = click(kGood, 280, 103);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
  EXPECT_EQ(client->Get("/api/gauges")->status, 200);
  done = true;
  for (std::thread& t : slow) t.join();
}

// A copy of the transponder whose entry routine, run as the module loads,
// is an endless loop.
std::string stuck_start_module() {
  std::string bytes = transponder_bytes();
  std::vector<uint8_t> file(bytes.begin(), bytes.end());
  PeImage image = parse_pe(file);
  const Section* section = image.section_at(image.entry_point_rva);
  EXPECT_NE(section, nullptr);
  bytes.replace(image.entry_point_rva - section->virtual_address + section->raw_offset, 2, "\xEB\xFE");
  return write_scratch("endless_entry.gau", bytes);
}

// `gaugehost serve` as the command runs it, in a child process, with no
// instruction budget to end a module's endless loop.
class ServeCommand : public ::testing::Test {
 protected:
  // `open_files`: the server's descriptor limit (0: as this process's).
  void start(const std::vector<std::string>& files, const std::string& worker_program = ZARN_GAUGEHOST,
             rlim_t open_files = 0) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      if (open_files) {
        rlimit few{open_files, open_files};
        ::setrlimit(RLIMIT_NOFILE, &few);
      }
      struct PipeBuffer : std::streambuf {  // straight to the pipe, unbuffered
        int overflow(int c) override {
          char byte = char(c);
          return ::write(STDOUT_FILENO, &byte, 1) == 1 ? c : EOF;
        }
      } buffer;
      std::ostream pipe_out(&buffer);
      std::ostringstream ignored;
      LoadOptions load;
      load.instruction_budget = kNoBudget;
      load.deadline_ms = kNoDeadline;
      ServeOptions options;
      options.port = 0;
      options.scale = 1;
      options.worker_program = worker_program;
      _exit(command_serve(files, load, options, pipe_out, ignored));
    }
    ::close(out[1]);
    output = out[0];
  }
  int port() {
    char c;
    while (printed.find("(Ctrl-C stops)") == std::string::npos && ::read(output, &c, 1) == 1) printed += c;
    size_t at = printed.find("http://127.0.0.1:");
    EXPECT_NE(at, std::string::npos) << printed;
    return at == std::string::npos ? 0 : std::stoi(printed.substr(at + 17));
  }
  // Sends SIGINT (or `signal`) and expects the command to end, with status
  // 0, within `limit`: the grace time for requests in flight and a second to spare.
  void interrupt(std::chrono::milliseconds limit = kStopGrace + std::chrono::seconds(1), int signal = SIGINT) {
    auto signalled = std::chrono::steady_clock::now();
    ::kill(child, signal);
    int status = -1;
    bool ended = false;
    while (!(ended = ::waitpid(child, &status, WNOHANG) == child) && std::chrono::steady_clock::now() - signalled < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    std::cout << "serve stopped " << waited << " s after SIG" << sigabbrev_np(signal) << "\n";
    EXPECT_TRUE(ended) << "serve still ran " << limit.count() << " ms after SIG" << sigabbrev_np(signal);
    if (ended) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      child = -1;
    }
  }
  void TearDown() override {
    if (child > 0 && ::kill(child, SIGKILL) == 0) ::waitpid(child, nullptr, 0);
    if (output >= 0) ::close(output);
  }
  pid_t child = -1;
  int output = -1;
  std::string printed;
};

TEST_F(ServeCommand, PrintsModuleTextAsPrintableAscii) {
  std::string module = latin_name_module();
  start({module});
  ASSERT_NE(port(), 0);
  EXPECT_NE(printed.find("gauge 0: " + module + ": Z?rn?transponder\n"), std::string::npos) << printed;
  interrupt();
}

TEST_F(ServeCommand, SigintWhileAGaugeIsStartingEndsAtOnce) {
  start({module_path("Zarn.transponder.gau"), stuck_start_module()});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::fcntl(output, F_SETFL, O_NONBLOCK);
  char printed[4096];
  ssize_t got = ::read(output, printed, sizeof printed);
  std::string lines(printed, size_t(std::max<ssize_t>(got, 0)));
  EXPECT_EQ(lines.find("gauge 1:"), std::string::npos) << lines;  // its entry routine is still looping
  interrupt(std::chrono::seconds(1));
}

TEST_F(ServeCommand, SigintWhileAGaugeIsStuckAnswersItAndEndsAfterTheGraceTime) {
  start({stuck_module().path, module_path("Zarn.transponder.gau")});
  int port = this->port();
  ASSERT_NE(port, 0);
  auto stuck = std::async(std::launch::async, [port] {
    httplib::Client own("127.0.0.1", port);
    own.set_read_timeout(10, 0);
    json point = {{"x", stuck_module().x}, {"y", stuck_module().y}};
    return own.Post("/api/gauges/0/click", point.dump(), "application/json");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the click is running the endless loop
  EXPECT_EQ(stuck.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  interrupt();
  auto answer = stuck.get();
  ASSERT_TRUE(answer) << "the click in flight got no answer";
  EXPECT_EQ(answer->status, 409) << answer->body;
  EXPECT_NE(answer->body.find("the server stopped while the gauge was running handler of area"), std::string::npos)
      << answer->body;
}

TEST_F(ServeCommand, SigintWhenIdleEndsAtOnce) {
  start({module_path("Zarn.transponder.gau")});
  ASSERT_NE(port(), 0);
  httplib::Client idle("127.0.0.1", port());  // a kept-alive connection with nothing in flight
  ASSERT_EQ(idle.Get("/api/gauges")->status, 200);
  interrupt(std::chrono::milliseconds(200));
}

// At its stop the server closes each gauge as the host does: the module
// unloads, and a fault in module_deinit is said like a fault at the start.
TEST_F(ServeCommand, SigintUnloadsEachGaugeAndSaysAFaultThere) {
  const std::string faulting = std::string(ZARN_FIXTURE_DIR) + "/fixture.fault_at_unload.gau";
  start({module_path("Zarn.transponder.gau"), faulting});
  ASSERT_NE(port(), 0);
  interrupt();
  char c;
  while (::read(output, &c, 1) == 1) printed += c;
  EXPECT_TRUE(std::regex_search(printed, std::regex("\ngauge 1: " + faulting +
                                                    ": stopped: module_deinit at 0x[0-9a-f]{8}: "
                                                    "invalid instruction \\(code bytes 0f 0b 90 90\\)\nstopped\n$")))
      << printed;
  EXPECT_EQ(printed.find("gauge 0: " + module_path("Zarn.transponder.gau") + ": stopped"), std::string::npos)
      << printed;
}

TEST_F(ServeCommand, WorkersSendingGarbageStopOnlyTheirCardsAndSigtermStillEnds) {
  // The stand-in worker hands the real module to gaugehost's worker.
  start({module_path("Zarn.transponder.gau"), "misbehave-garbage", "misbehave-oversized", "misbehave-unasked"},
        ZARN_MISBEHAVING_WORKER);
  const int port = this->port();
  ASSERT_NE(port, 0);
  EXPECT_NE(printed.find("gauge 1: misbehave-garbage: stopped: the gauge's worker sent a malformed reply"),
            std::string::npos) << printed;
  EXPECT_NE(printed.find("gauge 2: misbehave-oversized: stopped: the gauge's worker sent an oversized reply"),
            std::string::npos) << printed;
  httplib::Client own("127.0.0.1", port);
  own.set_read_timeout(10, 0);
  for (int tries = 0; tries < 100; ++tries) {  // the unasked reply comes a moment after the start
    auto card = own.Get("/api/gauges/3");
    if (card && json::parse(card->body)["status"] == "stopped") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto list = own.Get("/api/gauges");
  ASSERT_TRUE(list);
  json gauges = json::parse(list->body)["gauges"];
  EXPECT_EQ(gauges[0]["status"], "running");
  for (size_t i : {1, 2, 3}) EXPECT_EQ(gauges[i]["status"], "stopped") << gauges[i]["error"].dump();
  auto click = own.Post("/api/gauges/0/click", R"({"x": 280, "y": 103})", "application/json");
  ASSERT_TRUE(click);
  EXPECT_EQ(click->status, 200) << click->body;
  interrupt(std::chrono::milliseconds(1000), SIGTERM);
}

TEST_F(ServeCommand, OutOfDescriptorsTheServerWaitsAndServesAgainOnceSomeClose) {
  // More connections than the server has descriptors for: accepting fails
  // with EMFILE while they are open, and the server waits instead of
  // spinning. Once they close, it takes new connections again.
  start({module_path("Zarn.transponder.gau")}, ZARN_GAUGEHOST, 48);
  const int port = this->port();
  ASSERT_NE(port, 0);
  std::vector<int> crowd;
  for (int i = 0; i < 80; ++i)
    if (int fd = connect_loopback(port); fd >= 0) crowd.push_back(fd);
  EXPECT_EQ(crowd.size(), 80u);  // the backlog holds what the server cannot take
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int fd : crowd) ::close(fd);
  HttpClient late(port, std::chrono::seconds(10));
  auto answer = late.get("/api/gauges");
  ASSERT_TRUE(answer) << "the server took no connection after the crowd left";
  EXPECT_EQ(answer->status, 200);
  late.close();
  interrupt(std::chrono::milliseconds(1000), SIGTERM);
}

TEST_F(ServeCommand, SigtermUnderLoadAnswersEveryRequestSentBeforeIt) {
  // 32 clients keep both gauges and the page busy; every request whose
  // bytes were sent before SIGTERM must get an answer with a status.
  start({module_path("Zarn.transponder.gau"), module_path("Zarn.radio.gau")});
  const int port = this->port();
  ASSERT_NE(port, 0);
  std::atomic<bool> signalled = false;
  std::atomic<size_t> sent_before = 0, answered = 0;
  std::vector<std::string> unanswered;
  std::mutex mutex;
  std::vector<std::thread> clients;
  for (int c = 0; c < 32; ++c)
    clients.emplace_back([&, c] {
      const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
      const std::string requests[] = {
          "POST /api/gauges/0/click HTTP/1.1\r\n" + host +
              "Content-Type: application/json\r\nContent-Length: 20\r\n\r\n{\"x\": 280, \"y\": 103}",
          "GET /api/gauges/1 HTTP/1.1\r\n" + host + "\r\n",
          "GET / HTTP/1.1\r\n" + host + "\r\n",
          "POST /api/gauges/1/refresh HTTP/1.1\r\n" + host +
              "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"};
      HttpClient client(port, std::chrono::seconds(10));
      for (int i = 0; !signalled; ++i) {
        const std::string& request = requests[size_t(c + i) % 4];
        if (!client.send_raw(request)) break;
        if (signalled) break;  // sent, but perhaps only after the signal
        ++sent_before;
        auto reply = client.read_reply();
        if (reply && reply->status > 0) {
          ++answered;
        } else {
          std::lock_guard lock(mutex);
          unanswered.push_back(request.substr(0, request.find('\r')));
        }
      }
    });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  signalled = true;
  ::kill(child, SIGTERM);
  for (std::thread& t : clients) t.join();
  std::cout << sent_before << " requests sent before SIGTERM, " << answered << " answered\n";
  EXPECT_TRUE(unanswered.empty()) << unanswered.size() << " requests unanswered, the first: " << unanswered.front();
  int status = -1;
  auto until = std::chrono::steady_clock::now() + kStopGrace + std::chrono::seconds(2);
  while (::waitpid(child, &status, WNOHANG) != child && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  child = -1;
}

}  // namespace
}  // namespace gaugehost::testing
