// The live panel over a real socket: the page's files and the API answer on
// 127.0.0.1 through the web server's worker threads.
#include <httplib.h>

#include <thread>

#include "serve/server.h"
#include "support.h"
#include "time_scale.h"

namespace gaugehost::testing {
namespace {

// Each test gets its own panel, server and client. SetUp binds first, so the port is known before
// the thread enters run() and before the client is built with it; port 0 lets the system pick a
// free one, which keeps parallel runs from colliding. The tests then talk to the panel only
// through the client, and TearDown ends the server's thread.
class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    api = make_panel();
    server = std::make_unique<PanelServer>(*api);
    port = server->bind(0);
    thread = std::thread([this] { server->run(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(kPromptly);
  }
  void TearDown() override {
    // Stop comes before join: the thread is inside run(), and join waits until that returns.
    server->stop();
    thread.join();
  }
  // Declared before the server built on it, so it is destroyed after it.
  std::unique_ptr<PanelApi> api;
  std::unique_ptr<PanelServer> server;
  std::thread thread;
  int port = 0;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(Server, ServesThePageFromTheBinary) {
  struct Expected {
    const char* path;
    const char* type;
    const char* contains;
  };
  for (Expected e : {Expected{"/", "text/html", "/page.js"}, Expected{"/index.html", "text/html", "gauge-card"},
                     Expected{"/page.css", "text/css", ".areas"}, Expected{"/page.js", "text/javascript", "/api/gauges"}}) {
    auto response = client->Get(e.path);
    ASSERT_TRUE(response) << e.path;
    EXPECT_EQ(response->status, 200) << e.path;
    // A match at position 0 is a prefix test, so a charset after the type is accepted.
    EXPECT_EQ(response->get_header_value("Content-Type").rfind(e.type, 0), 0u) << e.path;
    EXPECT_NE(response->body.find(e.contains), std::string::npos) << e.path;
  }
}

TEST_F(Server, AnswersTheApiOverHttp) {
  auto list = client->Get("/api/gauges");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  EXPECT_EQ(list->get_header_value("Cache-Control"), "no-store");
  // The file that is no module is listed too: 4 slots, 4 entries.
  EXPECT_EQ(json::parse(list->body)["gauges"].size(), 4u);

  auto click = client->Post("/api/gauges/0/click", R"({"x": 280, "y": 103})", "application/json");
  ASSERT_TRUE(click);
  ASSERT_EQ(click->status, 200) << click->body;
  EXPECT_EQ(json::parse(click->body)["gauge"]["texts"], json({"0", "1", "0", "0"}));

  auto picture = client->Get("/api/gauges/0/picture.png?v=2");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->get_header_value("Content-Type"), "image/png");

  auto query = client->Get("/api/gauges/0/log?since=nope");
  ASSERT_TRUE(query);
  EXPECT_EQ(query->status, 400);

  // The path exists but not for PUT, hence 405.
  auto wrong = client->Put("/api/gauges/0/click", R"({"x": 280, "y": 103})", "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 405);

  // Bodies beyond the limit are refused before they reach the gauge, in the API's shape.
  auto huge = client->Post("/api/gauges/0/click", std::string(100 * 1024, ' '), "application/json");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 413);
  // Parsing without exceptions turns a body that is not JSON into a failed expectation.
  EXPECT_TRUE(json::parse(huge->body, nullptr, false).contains("error")) << huge->body;
  // Read last, so a refused click that had still refreshed the gauge would show here.
  EXPECT_EQ(json::parse(client->Get("/api/gauges/0")->body)["refreshes"], 2);
}

}  // namespace
}  // namespace gaugehost::testing
