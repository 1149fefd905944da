// `serve` against hostile modules and hostile neighbours, over a real socket
// with every gauge in its own worker process: foreign pages, oversized and
// slow requests, a gauge stuck in an endless loop, a worker that crashes, a
// gauge name that is not UTF-8, and Ctrl-C while a gauge is stuck.
#include <httplib.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "scratch.h"
#include "support.h"
#include "waiting.h"

namespace gaugehost::testing {
namespace {

// No instruction budget and no deadline: an endless loop runs until killed.
constexpr uint64_t kNoBudget = uint64_t(1) << 50;
// 3,600,000 ms is an hour, far beyond the 3 s and 4 s answer limits set below, so a looping
// routine is ended from outside the worker and not by the gauge's own deadline.
constexpr unsigned kNoDeadline = 3'600'000;

// How long the stuck gauge's worker may take to answer: its start must fit
// (on a busy machine too), and AStuckGaugeDelaysOnlyItsOwnCard waits it out.
constexpr std::chrono::milliseconds kStuckAnswer = promptly(std::chrono::seconds(3));

// A limit as the server words it: "5 s".
std::string seconds_text(std::chrono::milliseconds limit) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", double(limit.count()) / 1000);
  return text;
}

std::string transponder_bytes() {
  std::ifstream in(module_path("Zarn.transponder.gau"), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The modified copies below are written once per test process, into its own
// folder (scratch.h): another process's copy is never read half-written.

// A copy of the transponder whose gauge name holds bytes that are not UTF-8:
// "Z\xE4rn\xFFtransponder" (Windows-1252 for "Zärnÿtransponder").
const std::string& latin_name_module() {
  static const std::string path = [] {
    std::string bytes = transponder_bytes();
    size_t at = bytes.find(std::string("Zarn.transponder\0", 17));
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) bytes.replace(at, 5, "Z\xE4rn\xFF");
    return write_scratch("latin_name.gau", bytes);
  }();
  return path;
}

// A copy of the transponder whose first knob handler is an endless loop
// (jmp to itself), and the point in the panel that runs it.
struct StuckModule {
  std::string path;
  int x = 0, y = 0;
};

const StuckModule& stuck_module() {
  // Built once, on first use, and shared by the tests. A static local is initialized by one thread
  // while others wait, so the click threads may call this too.
  static const StuckModule module = [] {
    StuckModule out;
    // A normal load in this process shows where the mouse areas are and which handler address each
    // has; the first area with a handler is the one patched.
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
      // The RVA becomes a file offset through its section: with the section at RVA 0x1000 and its
      // bytes at file offset 0x400, RVA 0x1234 lies at 0x634. EB FE is a two-byte jump whose
      // displacement of -2 leads back to its own first byte.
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

// Bounds every blocking read and write on `sock` by kPromptly.
void bound_waits(int sock) {
  timeval timeout{std::chrono::duration_cast<std::chrono::seconds>(kPromptly).count(), 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// Sends raw bytes on a fresh connection and reads the answer until the server closes it.
std::string raw_request(int port, const std::string& bytes) {
  int sock = connect_loopback(port);
  EXPECT_GE(sock, 0);
  bound_waits(sock);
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

// A status and body, from whichever client asked.
struct Reply {
  int status = 0;
  std::string body;
};

// Waits until a click stuck in the endless loop holds its gauge: `refresh`
// (a quick request to the same gauge) is refused as busy once it has waited
// out the queue behind the click. Until the click reaches the worker, a
// refresh is served (200); anything else means the gauge is not stuck but
// broken, and fails at once. The gauge's runner must be idle when the click
// is sent (a refresh answered first), so that only the click can hold it.
::testing::AssertionResult held_by_the_click(const std::function<Reply()>& refresh) {
  Reply last;
  ::testing::AssertionResult waited =
      eventually("the stuck click to hold its gauge (a refresh refused as busy)", [&] {
        last = refresh();
        return last.status != 200;
      });
  if (!waited) return waited;
  if (last.status != 503)
    return ::testing::AssertionFailure() << "a refresh beside the stuck click got " << last.status << ": " << last.body;
  return ::testing::AssertionSuccess();
}

class Isolation : public ::testing::Test {
 protected:
  // The values follow the order of the add calls in SetUp and are the numbers in /api/gauges/N, so
  // the two must change together.
  enum Slot : size_t { kGood = 0, kStuck = 1, kLatin = 2, kRadio = 3 };

  void SetUp() override {
    Gauge::Options stuck_options;
    stuck_options.instruction_budget = kNoBudget;
    stuck_options.deadline_ms = kNoDeadline;
    // A request waits for a busy gauge only briefly: held_by_the_click waits out the queue.
    const GaugeWorkerLimits limits{.answer = kPromptly, .queue = std::chrono::milliseconds(300)};
    GaugeWorkerLimits stuck_limits = limits;
    stuck_limits.answer = kStuckAnswer;
    std::vector<std::unique_ptr<GaugeService>> gauges;
    auto add = [&](const std::string& file, const Gauge::Options& options, const GaugeWorkerLimits& limits) {
      auto worker = std::make_unique<WorkerGauge>(gauges.size(), file, options, 1, limits, gaugehost_worker());
      workers.push_back(worker.get());
      gauges.push_back(std::move(worker));
    };
    add(module_path("Zarn.transponder.gau"), {}, limits);
    add(stuck_module().path, stuck_options, stuck_limits);
    add(latin_name_module(), {}, limits);
    add(module_path("Zarn.radio.gau"), {}, limits);
    for (WorkerGauge* worker : workers) ASSERT_TRUE(worker->wait_started(kPromptly)) << "a gauge did not start";
    api = std::make_unique<PanelApi>(std::move(gauges), 1);
    server = std::make_unique<PanelServer>(*api);
    port = server->bind(0);
    thread = std::thread([this] { server->run(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(kPromptly);
  }
  void TearDown() override {
    for (WorkerGauge* worker : workers) worker->kill();
    if (server) server->stop();
    if (thread.joinable()) thread.join();
  }

  json gauge_state(size_t index) { return json::parse(client->Get("/api/gauges/" + std::to_string(index))->body); }
  // A refresh of gauge `index`, as a Reply (status 0: no answer).
  Reply refresh(size_t index) {
    auto answer = client->Post("/api/gauges/" + std::to_string(index) + "/refresh", "{}", "application/json");
    return answer ? Reply{answer->status, answer->body} : Reply{};
  }
  // A click that sends the stuck gauge into its endless loop, on a client of
  // its own; answers once the click holds the gauge.
  std::future<httplib::Result> stuck_click() {
    EXPECT_EQ(refresh(kStuck).status, 200) << "the stuck gauge was not idle before its click";
    auto stuck = std::async(std::launch::async, [this] {
      httplib::Client own("127.0.0.1", port);
      own.set_read_timeout(kPromptly);
      json point = {{"x", stuck_module().x}, {"y", stuck_module().y}};
      return own.Post("/api/gauges/1/click", point.dump(), "application/json");
    });
    EXPECT_TRUE(held_by_the_click([this] { return refresh(kStuck); }));
    return stuck;
  }
  httplib::Result click(size_t index, int x, int y) {
    return client->Post("/api/gauges/" + std::to_string(index) + "/click", json({{"x", x}, {"y", y}}).dump(),
                        "application/json");
  }

  std::vector<WorkerGauge*> workers;
  std::unique_ptr<PanelApi> api;
  // Made from *api and declared after it, so it is destroyed first, as members go in reverse
  // order.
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
    // With exceptions off, a body that is not JSON gives a discarded value, for which contains()
    // is false, so the test reports it and goes on.
    json refusal = json::parse(answer->body, nullptr, false);
    EXPECT_TRUE(refusal.contains("error")) << answer->body;
    EXPECT_EQ(answer->body.find("Zarn"), std::string::npos);  // no state, no paths
  }
  // The code is still zero and the count still the 1 from the start, so not one of the refused
  // clicks reached the gauge.
  EXPECT_EQ(variable(gauge_state(kGood), "TOKEN_TRANSPONDER_CODE")["text"], "0x0000");
  EXPECT_EQ(gauge_state(kGood)["refreshes"], 1);

  // The same click with the server's own Origin is taken and moves the code to 0x0100, so the
  // refusals came from the headers and not from the body.
  auto own = client->Post("/api/gauges/0/click", {{"Origin", "http://127.0.0.1:" + std::to_string(port)}}, click_body,
                          "application/json");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200) << own->body;
  EXPECT_EQ(variable(gauge_state(kGood), "TOKEN_TRANSPONDER_CODE")["text"], "0x0100");
}

TEST_F(Isolation, RequestLimitsHoldHoweverTheRequestIsSent) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string post = "POST /api/gauges/0/click HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n";
  // Splits a body into HTTP chunks, each led by its size in hex: 60000 bytes make three chunks
  // marked 4000 (16384) and one marked 2a60 (10848). A chunk of size 0 ends the body.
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
  // The refresh count is unchanged, so none of the oversized clicks ran, and the server still
  // answers after them.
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
    bound_waits(sock);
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
  PanelServer small(*api, {.request = kPromptly, .reply = kPromptly, .idle = kPromptly, .open = 3});
  int small_port = small.bind(0);
  std::thread serving([&] { small.run(); });
  // Three idle connections, the first the oldest (each answered before the
  // next is opened); a fourth closes the first.
  std::vector<std::unique_ptr<HttpClient>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<HttpClient>(small_port));
    ASSERT_EQ(idle.back()->get("/api/gauges")->status, 200);
  }
  HttpClient fourth(small_port);
  ASSERT_EQ(fourth.get("/api/gauges")->status, 200);
  EXPECT_TRUE(idle[0]->closed_by_server());
  EXPECT_EQ(idle[1]->get("/api/gauges")->status, 200);

  // With every connection in the middle of a request, a new one is refused
  // with 503. Each busy connection sends half a request at once; once all
  // three are taken, the three idle ones (idle[1], idle[2], fourth) have
  // been closed to make room, and the busy ones' bytes, sent before, are read.
  std::vector<int> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(connect_loopback(small_port));
    ASSERT_GE(busy.back(), 0);
    ASSERT_EQ(::send(busy.back(), "GET /api/", 9, MSG_NOSIGNAL), 9);
  }
  for (HttpClient* made_room : {idle[1].get(), idle[2].get(), &fourth})
    ASSERT_TRUE(made_room->closed_by_server()) << "a busy connection was not taken in an idle one's place";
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
    bound_waits(fd);
    std::string request = "GET /api/gauges HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(small_port) + "\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char buffer[4096];
    // Until the body's end (every answer here is a JSON object).
    for (ssize_t n; !got.ends_with("}") && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, size_t(n));
    EXPECT_EQ(got.rfind("HTTP/1.1 503", 0), 0u) << got.substr(0, 200);
  }
  for (int fd : busy) ::close(fd);
  // Until the server has seen the busy ones close, a new connection is
  // refused like the others, and takes no place either.
  EXPECT_TRUE(eventually("a connection served once the busy ones closed", [&] {
    HttpClient after(small_port);
    auto served = after.get("/api/gauges");
    return served && served->status == 200;
  }));
  for (int fd : held) ::close(fd);
  small.stop();
  serving.join();
}

// In the module's name E4 becomes C3 A4 and FF becomes C3 BF. The list and the gauge's own state
// must agree on it, and a later action must still work.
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
  // Until the stuck click is given up, the stuck gauge's actions are turned
  // away as busy, with a time to try again; its state and log answer from
  // what the server keeps, every other gauge answers, and so does the list.
  auto stuck = stuck_click();
  auto busy = client->Post("/api/gauges/1/refresh", "{}", "application/json");
  auto log = client->Get("/api/gauges/1/log?since=0");
  auto good = click(kGood, 280, 103);
  auto list = client->Get("/api/gauges");
  auto radio = client->Post("/api/gauges/3/refresh", "{}", "application/json");
  EXPECT_EQ(stuck.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the stuck click was answered";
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
  auto answer = stuck.get();
  ASSERT_TRUE(answer) << "the stuck click got no answer";
  EXPECT_EQ(answer->status, 409) << answer->body;
  EXPECT_NE(answer->body.find("did not answer within " + seconds_text(kStuckAnswer) + " while running handler of area"),
            std::string::npos)
      << answer->body;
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
  EXPECT_TRUE(has_entry(log["entries"], "event", "send_event(EVENT_TRANSPONDER_SET, 0x0100)"));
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
  // stuck_click() returns only after the gauge was seen busy, so the signal arrives while the
  // handler runs. SIGSEGV is reported as a crash of the emulator, where SIGKILL in the test above
  // is reported as killed.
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
  // A refresh is refused while the gauge is busy, but a restart goes through: the looping worker
  // is replaced and the click it was running is answered with 409.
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
  // Which wait comes first depends on the machine: one in the start (its
  // first picture) or the click's.
  EXPECT_TRUE(std::regex_search(state["error"]["message"].get<std::string>(),
                                std::regex("went over its memory cap \\(1 MiB\\) (while running|in the host after)")))
      << state["error"].dump();
}

TEST(GaugeWorker, AWorkerThatCrashesWhileStartingStopsItsCard) {
  WorkerGauge gauge(0, module_path("Zarn.transponder.gau"), Gauge::Options{}, 1, {},
                    {.path = ZARN_GAUGEHOST, .crash_at = "gauge_install"});
  // wait_started also returns true when the start has failed: it tells that the card is settled,
  // not that the gauge runs.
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
  // The result is kept and asserted only after the old handling of SIGCHLD is back. A failed
  // ASSERT_TRUE leaves the test at once and would leave the signal ignored for the tests that
  // follow.
  bool started = gauge.wait_started(std::chrono::seconds(20));
  ::sigaction(SIGCHLD, &before, nullptr);
  ASSERT_TRUE(started);
  json state = json::parse(gauge.state_text());
  EXPECT_EQ(state["status"], "stopped");
  // The kind is error and not crash: with the child already reaped, waiting fails with ECHILD,
  // whose text is "No child processes", and how the worker ended is unknown.
  EXPECT_EQ(state["error"]["kind"], "error");
  EXPECT_EQ(state["error"]["message"],
            "the server could not wait for the gauge's worker (No child processes) while answering start");
}

TEST(GaugeWorker, FewRequestsWaitForABusyGauge) {
  // While a click is stuck, at most `max_waiting` requests wait for the gauge;
  // the rest are turned away at once instead of holding a server thread each.
  // The click stays stuck until the test ends it; a waiting request gives up
  // after `queue`, which only has to outlast the five submissions below.
  Gauge::Options options;
  options.instruction_budget = kNoBudget;
  options.deadline_ms = kNoDeadline;
  GaugeWorkerLimits limits{.answer = std::chrono::hours(1), .queue = promptly(std::chrono::seconds(1)),
                           .max_waiting = 2};
  WorkerGauge gauge(0, stuck_module().path, options, 1, limits, gaugehost_worker());
  json point = {{"x", stuck_module().x}, {"y", stuck_module().y}};
  ApiRequest click{.method = "POST", .path = "/api/gauges/0/click", .query = {},
                   .content_type = "application/json", .body = point.dump()};
  ApiRequest refresh{.method = "POST", .path = "/api/gauges/0/refresh", .query = {}, .content_type = "application/json",
                     .body = "{}"};
  auto refreshed = [&] {
    ApiReply reply = gauge.handle("refresh", refresh);
    return Reply{reply.status, reply.body};
  };
  ASSERT_EQ(refreshed().status, 200);  // started, and idle
  auto stuck = std::async(std::launch::async, [&] { return gauge.handle("click", click).status; });
  ASSERT_TRUE(held_by_the_click(refreshed));

  // Five at once: two take the places, three are turned away on the spot.
  std::vector<std::future<ApiReply>> answers;
  for (int i = 0; i < 5; ++i) {
    auto promise = std::make_shared<std::promise<ApiReply>>();
    answers.push_back(promise->get_future());
    gauge.submit("refresh", refresh, [promise](ApiReply reply) { promise->set_value(std::move(reply)); });
  }
  int turned_away = 0, waited = 0;
  for (auto& answer : answers) {
    const std::string error = json::parse(answer.get().body).value("error", "");
    turned_away += error.starts_with("too many requests");
    waited += error.starts_with("the gauge is still busy");
  }
  EXPECT_EQ(turned_away, 3);
  EXPECT_EQ(waited, 2);
  gauge.kill();
  EXPECT_EQ(stuck.get(), 409);
}

TEST_F(Isolation, SlowClientsDoNotBlockOtherRequests) {
  // Twelve clients each send a request one byte at a time, never finishing;
  // the clicks go once every one of them has begun.
  constexpr int kSlow = 12;
  std::atomic<bool> done = false;
  std::atomic<int> begun = 0;
  std::vector<std::thread> slow;
  for (int i = 0; i < kSlow; ++i)
    slow.emplace_back([&] {
      int sock = connect_loopback(port);
      const std::string request = "GET /api/gauges HTTP/1.1\r\nX-Slow: " + std::string(1000, 'a');
      for (size_t i = 0; i < request.size() && !done; ++i) {
        ::send(sock, &request[i], 1, MSG_NOSIGNAL);
        if (i == 1) ++begun;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the client's pace, not a wait for the server
      }
      ::close(sock);
    });
  EXPECT_TRUE(eventually("every slow client to begin its request", [&] { return begun == kSlow; }));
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
const std::string& stuck_start_module() {
  static const std::string path = [] {
    std::string bytes = transponder_bytes();
    std::vector<uint8_t> file(bytes.begin(), bytes.end());
    PeImage image = parse_pe(file);
    const Section* section = image.section_at(image.entry_point_rva);
    EXPECT_NE(section, nullptr);
    bytes.replace(image.entry_point_rva - section->virtual_address + section->raw_offset, 2, "\xEB\xFE");
    return write_scratch("endless_entry.gau", bytes);
  }();
  return path;
}

// How many descriptors process `pid` holds open.
size_t open_descriptors(pid_t pid) {
  std::error_code error;
  size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error))
    ++count;
  return count;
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
      options.stop_grace = grace;
      _exit(command_serve(files, load, options, pipe_out, ignored));
    }
    ::close(out[1]);
    output = out[0];
  }
  // Reads what the command prints until it has printed `text`; false when it
  // has not within kPromptly, or ended first.
  bool read_until(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kPromptly;
    while (printed.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{.fd = output, .events = POLLIN, .revents = 0};
      if (left.count() <= 0 || ::poll(&ready, 1, int(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t got = ::read(output, buffer, sizeof buffer);
      if (got <= 0) return false;
      printed.append(buffer, size_t(got));
    }
    return true;
  }
  int port() {
    const bool serving = read_until("(Ctrl-C stops)");
    EXPECT_TRUE(serving) << "serve printed no address within " << kPromptly.count() << " ms: " << printed;
    size_t at = printed.find("http://127.0.0.1:");
    return serving && at != std::string::npos ? std::stoi(printed.substr(at + 17)) : 0;
  }
  // Sends `signal` and expects the command to end, with status 0, within kPromptly.
  void interrupt(int signal = SIGINT) {
    auto signalled = std::chrono::steady_clock::now();
    ::kill(child, signal);
    int status = -1;
    const ::testing::AssertionResult ended =
        eventually("serve to end after SIG" + std::string(sigabbrev_np(signal)),
                   [&] { return ::waitpid(child, &status, WNOHANG) == child; });
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    std::cout << "serve stopped " << waited << " s after SIG" << sigabbrev_np(signal) << "\n";
    EXPECT_TRUE(ended);
    if (ended) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      child = -1;
    }
  }
  void TearDown() override {
    if (child > 0 && ::kill(child, SIGKILL) == 0) ::waitpid(child, nullptr, 0);
    if (output >= 0) ::close(output);
  }
  std::chrono::milliseconds grace = kStopGrace;  // the command's stop_grace
  pid_t child = -1;
  int output = -1;
  std::string printed;
};

// A refresh of gauge `index` of the command's server, on a connection of its own.
Reply refresh_over_http(int port, size_t index) {
  httplib::Client own("127.0.0.1", port);
  own.set_read_timeout(kPromptly);
  auto answer = own.Post("/api/gauges/" + std::to_string(index) + "/refresh", "{}", "application/json");
  return answer ? Reply{answer->status, answer->body} : Reply{};
}

TEST_F(ServeCommand, PrintsModuleTextAsPrintableAscii) {
  const std::string& module = latin_name_module();
  start({module});
  ASSERT_NE(port(), 0);
  EXPECT_NE(printed.find("gauge 0: " + module + ": Z?rn?transponder\n"), std::string::npos) << printed;
  interrupt();
}

TEST_F(ServeCommand, SigintWhileAGaugeIsStartingEndsAtOnce) {
  // Gauge 1's entry routine loops for good (no budget, no deadline): its
  // start never ends, so only the signal can end the command.
  start({module_path("Zarn.transponder.gau"), stuck_start_module()});
  ASSERT_TRUE(read_until("gauge 0: ")) << "gauge 0 was not reported started: " << printed;
  EXPECT_EQ(printed.find("gauge 1:"), std::string::npos) << printed;
  interrupt();
  EXPECT_TRUE(read_until("stopped\n")) << printed;
  EXPECT_EQ(printed.find("gauge 1:"), std::string::npos) << printed;
}

TEST_F(ServeCommand, SigintWhileAGaugeIsStuckAnswersItAndEndsAfterTheGraceTime) {
  start({stuck_module().path, module_path("Zarn.transponder.gau")});
  int port = this->port();
  ASSERT_NE(port, 0);
  ASSERT_EQ(refresh_over_http(port, 0).status, 200);  // idle before the click
  auto stuck = std::async(std::launch::async, [port] {
    httplib::Client own("127.0.0.1", port);
    own.set_read_timeout(kPromptly);
    json point = {{"x", stuck_module().x}, {"y", stuck_module().y}};
    return own.Post("/api/gauges/0/click", point.dump(), "application/json");
  });
  ASSERT_TRUE(held_by_the_click([port] { return refresh_over_http(port, 0); }));
  interrupt();
  auto answer = stuck.get();
  ASSERT_TRUE(answer) << "the click in flight got no answer";
  EXPECT_EQ(answer->status, 409) << answer->body;
  EXPECT_NE(answer->body.find("the server stopped while the gauge was running handler of area"), std::string::npos)
      << answer->body;
}

TEST_F(ServeCommand, SigintWhenIdleEndsAtOnce) {
  // A grace time no wait reaches: ending at all is ending without it.
  grace = std::chrono::hours(1);
  start({module_path("Zarn.transponder.gau")});
  ASSERT_NE(port(), 0);
  httplib::Client idle("127.0.0.1", port());  // a kept-alive connection with nothing in flight
  idle.set_read_timeout(kPromptly);
  ASSERT_EQ(idle.Get("/api/gauges")->status, 200);
  interrupt();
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
  own.set_read_timeout(kPromptly);
  // The unasked reply comes a moment after the start.
  EXPECT_TRUE(eventually("the unasked reply to stop gauge 3", [&] {
    auto card = own.Get("/api/gauges/3");
    return card && json::parse(card->body)["status"] == "stopped";
  }));
  auto list = own.Get("/api/gauges");
  ASSERT_TRUE(list);
  json gauges = json::parse(list->body)["gauges"];
  EXPECT_EQ(gauges[0]["status"], "running");
  for (size_t i : {1, 2, 3}) EXPECT_EQ(gauges[i]["status"], "stopped") << gauges[i]["error"].dump();
  auto click = own.Post("/api/gauges/0/click", R"({"x": 280, "y": 103})", "application/json");
  ASSERT_TRUE(click);
  EXPECT_EQ(click->status, 200) << click->body;
  interrupt(SIGTERM);
}

TEST_F(ServeCommand, OutOfDescriptorsTheServerWaitsAndServesAgainOnceSomeClose) {
  // More connections than the server has descriptors for: accepting fails
  // with EMFILE once it holds all it may, and the server waits instead of
  // spinning. Once they close, it takes new connections again.
  constexpr rlim_t kDescriptors = 48;
  start({module_path("Zarn.transponder.gau")}, ZARN_GAUGEHOST, kDescriptors);
  const int port = this->port();
  ASSERT_NE(port, 0);
  // One request served first, so that the server has met every type it
  // reads a request with before it runs out of descriptors: UBSan (the
  // sanitizer build) checks an object's type the first time it meets it
  // with the help of a descriptor, and would report a sound object as bad.
  HttpClient first(port);
  auto served = first.get("/api/gauges");
  ASSERT_TRUE(served && served->status == 200);
  first.close();
  std::vector<int> crowd;
  for (int i = 0; i < 80; ++i)
    if (int fd = connect_loopback(port); fd >= 0) crowd.push_back(fd);
  EXPECT_EQ(crowd.size(), 80u);  // the backlog holds what the server cannot take
  EXPECT_TRUE(eventually("the server to hold all " + std::to_string(kDescriptors) + " of its descriptors",
                         [&] { return open_descriptors(child) >= kDescriptors; }));
  for (int fd : crowd) ::close(fd);
  HttpClient late(port);
  auto answer = late.get("/api/gauges");
  ASSERT_TRUE(answer) << "the server took no connection after the crowd left";
  EXPECT_EQ(answer->status, 200);
  late.close();
  interrupt(SIGTERM);
}

TEST_F(ServeCommand, SigtermUnderLoadAnswersEveryRequestSentBeforeIt) {
  // 32 clients keep both gauges and the page busy; every request whose
  // bytes were sent before SIGTERM must get an answer with a status. The
  // grace time outlasts whatever a busy machine makes them wait.
  grace = kPromptly;
  start({module_path("Zarn.transponder.gau"), module_path("Zarn.radio.gau")});
  const int port = this->port();
  ASSERT_NE(port, 0);
  constexpr int kClients = 32;
  std::atomic<bool> signalled = false;
  std::atomic<size_t> sent_before = 0, answered = 0;
  std::atomic<int> clients_answered = 0;  // clients with an answer: the load is on
  std::vector<std::string> unanswered;
  std::mutex mutex;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
      const std::string requests[] = {
          "POST /api/gauges/0/click HTTP/1.1\r\n" + host +
              "Content-Type: application/json\r\nContent-Length: 20\r\n\r\n{\"x\": 280, \"y\": 103}",
          "GET /api/gauges/1 HTTP/1.1\r\n" + host + "\r\n",
          "GET / HTTP/1.1\r\n" + host + "\r\n",
          "POST /api/gauges/1/refresh HTTP/1.1\r\n" + host +
              "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"};
      HttpClient client(port);
      bool counted = false;
      for (int i = 0; !signalled; ++i) {
        const std::string& request = requests[size_t(c + i) % 4];
        if (!client.send_raw(request)) break;
        if (signalled) break;  // sent, but perhaps only after the signal
        ++sent_before;
        auto reply = client.read_reply();
        if (reply && reply->status > 0) {
          ++answered;
          if (!counted) ++clients_answered;
          counted = true;
        } else {
          std::lock_guard lock(mutex);
          unanswered.push_back(request.substr(0, request.find('\r')));
        }
      }
    });
  EXPECT_TRUE(eventually("every client to have an answer", [&] { return clients_answered == kClients; }));
  signalled = true;
  ::kill(child, SIGTERM);
  for (std::thread& t : clients) t.join();
  std::cout << sent_before << " requests sent before SIGTERM, " << answered << " answered\n";
  EXPECT_TRUE(unanswered.empty()) << unanswered.size() << " requests unanswered, the first: " << unanswered.front();
  int status = -1;
  ASSERT_TRUE(eventually("serve to end after SIGTERM", [&] { return ::waitpid(child, &status, WNOHANG) == child; }));
  child = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace gaugehost::testing
