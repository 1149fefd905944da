// The live panel's JSON API on the real modules, without a socket.
#include <filesystem>
#include <thread>

#include "scratch.h"
#include "support.h"

namespace gaugehost::testing {
namespace {

// Sends requests straight to the panel API and checks the JSON replies, the log and the pictures.
// The fixture's panel has four gauges: two transponders, a module that cannot be loaded, and a
// radio. Most tests follow one pattern: note the state or the end of the log, post an action, then
// check both the gauge state in the reply and the log entries added since. The tests named
// ApiStart build their own panels, because they need other modules or a module without its
// declaration.
class Api : public ::testing::Test {
 protected:
  // Runs before each test, so clicks and settings made in one test do not carry over into the
  // next.
  void SetUp() override { api = make_panel(); }
  bool radio_loaded() { return state(*api, kRadio)["status"] == "running"; }
  std::unique_ptr<PanelApi> api;
};

TEST_F(Api, ListsEveryGaugeWithItsStateAndLoadFailuresAsStopped) {
  Answer answer = get(*api, "/api/gauges");
  ASSERT_EQ(answer.status, 200);
  json all = answer.data();
  EXPECT_EQ(all["scale"], 2);
  // The module that failed to load still has its place in the list, so the indexes of the gauges
  // after it do not shift.
  ASSERT_EQ(all["gauges"].size(), 4u);

  const json& t = all["gauges"][kTransponder];
  EXPECT_EQ(t["index"], 0);
  EXPECT_EQ(t["name"], "Zarn.transponder");
  EXPECT_EQ(t["status"], "running");
  EXPECT_TRUE(t["error"].is_null());
  EXPECT_EQ(t["refreshes"], 1);  // started with one refresh
  EXPECT_EQ(variable(t, "TOKEN_TRANSPONDER_CODE")["text"], "0x0000");
  EXPECT_EQ(t["texts"], json({"0", "0", "0", "0"}));
  EXPECT_GE(t["picture"]["version"], 1);
  EXPECT_GT(t["picture"]["width"], 0);
  EXPECT_EQ(t["picture"]["scale"], 2);
  // The list is 0-based while areas are numbered from 1, so entry 4 is area 5, the one the click
  // tests aim at.
  const json& area5 = t["mouse_areas"][4];
  EXPECT_EQ(area5["kind"], "child");
  // The box covers x 260 to 300 and y 80 to 125, which is why 280,103 serves as a click inside it
  // throughout these tests.
  EXPECT_EQ(json({area5["x"], area5["y"], area5["width"], area5["height"]}), json({260, 80, 41, 46}));
  EXPECT_TRUE(area5["handler"].is_string());

  const json& missing = all["gauges"][kMissing];
  EXPECT_EQ(missing["status"], "stopped");
  // Without a loaded module there is no name to ask it for, so the file name without its extension
  // stands in.
  EXPECT_EQ(missing["name"], "no-such-module");
  EXPECT_EQ(missing["error"]["kind"], "load error");
  EXPECT_EQ(missing["error"]["during"], "start");
  EXPECT_TRUE(missing["picture"].is_null());
  EXPECT_TRUE(has_entry(log_since(*api, kMissing, 0), "fault", "no-such-module.gau"));

  Answer picture = get(*api, "/api/gauges/0/picture.png");
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.content_type, "image/png");
  // A PNG file starts with a non-text byte followed by the letters PNG, so the check skips the
  // first byte.
  EXPECT_EQ(picture.body.substr(1, 3), "PNG");
  // Gauge 2 is the module that did not load; it has no picture to serve, although the gauge itself
  // is listed.
  EXPECT_EQ(get(*api, "/api/gauges/2/picture.png").status, 404);
}

TEST_F(Api, ClickOnTheSecondKnobsRightHalfSendsTheCodeAndRedraws) {
  json before = state(*api, kTransponder);
  // log_end is the number the next entry will get, so reading the log from here gives just what
  // the click adds.
  uint64_t since = before["log_end"];

  Answer answer = post(*api, "/api/gauges/0/click", R"({"x": 280, "y": 103})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  json result = answer.data();
  EXPECT_EQ(result["area"], 5);
  EXPECT_EQ(result["handler_ran"], true);
  // The size is asserted first because the next lines read entry 0.
  ASSERT_EQ(result["events"].size(), 1u);
  EXPECT_EQ(result["events"][0]["name"], "EVENT_TRANSPONDER_SET");
  // The second digit goes from 0 to 1. With one hex place per digit, 0x0000 becomes 0x0100.
  EXPECT_EQ(result["events"][0]["value"], 0x0100);

  // The reply to an action carries the gauge's new state, so a page needs no second request to
  // redraw.
  const json& after = result["gauge"];
  EXPECT_EQ(after["index"], 0);
  EXPECT_EQ(variable(after, "TOKEN_TRANSPONDER_CODE")["text"], "0x0100");
  EXPECT_EQ(after["texts"], json({"0", "1", "0", "0"}));  // refreshed after the click
  // One refresh came from the start and one from the click.
  EXPECT_EQ(after["refreshes"], 2);
  // The version grows when the picture changes, which lets a client tell whether it has to fetch
  // the image again.
  EXPECT_GT(after["picture"]["version"], before["picture"]["version"]);

  json entries = log_since(*api, kTransponder, since);
  ASSERT_FALSE(entries.empty());
  // The page begins exactly at the requested number, neither repeating an earlier entry nor
  // skipping one.
  EXPECT_EQ(entries[0]["seq"], since);
  EXPECT_TRUE(has_entry(entries, "action", "click at 280,103"));
  EXPECT_TRUE(has_entry(entries, "event", "send_event(EVENT_TRANSPONDER_SET, 0x0100)"));
  // Besides its text, an event entry carries the name, value and context as separate fields, which
  // are checked here.
  json sent = *std::find_if(entries.begin(), entries.end(), [](const json& e) { return e["kind"] == "event"; });
  EXPECT_EQ(sent["event"], "EVENT_TRANSPONDER_SET");
  EXPECT_EQ(sent["value"], 0x0100);
  EXPECT_EQ(sent["context"], "click");

  // A click where no area lies changes nothing in the module but still refreshes.
  result = post(*api, "/api/gauges/0/click", R"({"x": 1, "y": 1})").data();
  EXPECT_TRUE(result["area"].is_null());
  EXPECT_TRUE(result["events"].empty());
  EXPECT_EQ(variable(result["gauge"], "TOKEN_TRANSPONDER_CODE")["text"], "0x0100");
}

TEST_F(Api, SettingAVariableRefreshesTheWindows) {
  // Three spellings of one request: the token as a name, a number or a numeric string, and the
  // value as a hex string, an integer or a float without a fraction. 4660 is 0x1234.
  for (const char* body : {R"({"token": "TOKEN_TRANSPONDER_CODE", "value": "0x1234"})",
                           R"({"token": 38, "value": 4660})", R"({"token": "38", "value": 4660.0})"}) {
    // Sets the code back to 0 first, so that each body has to make the change itself instead of
    // finding it left by the one before.
    post(*api, "/api/gauges/0/variables", R"({"token": 38, "value": 0})");
    Answer answer = post(*api, "/api/gauges/0/variables", body);
    ASSERT_EQ(answer.status, 200) << body << ": " << answer.body;
    json after = answer.data()["gauge"];
    EXPECT_EQ(variable(after, "TOKEN_TRANSPONDER_CODE")["value"], 0x1234) << body;
    EXPECT_EQ(after["texts"], json({"1", "2", "3", "4"})) << body;
  }
  // The log uses the declared name and notation even for the requests that sent 38 and 4660.
  EXPECT_TRUE(has_entry(log_since(*api, kTransponder, 0), "action", "set TOKEN_TRANSPONDER_CODE = 0x1234"));

  uint64_t since = state(*api, kTransponder)["log_end"];
  // The body of a refresh is optional. With "automatic" set to true the log says "auto-refresh".
  for (const char* body : {"", "{}", R"({"automatic": true})"}) {
    Answer refresh = post(*api, "/api/gauges/0/refresh", body);
    ASSERT_EQ(refresh.status, 200) << refresh.body;
    EXPECT_EQ(refresh.data()["gauge"]["texts"], json({"1", "2", "3", "4"}));
  }
  json entries = log_since(*api, kTransponder, since);
  EXPECT_TRUE(has_entry(entries, "action", "auto-refresh"));
  EXPECT_EQ(entries.back()["context"], "refresh");  // the calls a refresh makes
}

TEST_F(Api, BadRequestsAreRefusedWithAMessageAndChangeNothing) {
  // Each row is one request and the refusal it must get. The message is matched as a substring, so
  // wording around it may change without breaking the row.
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    const char* content_type;
    int status;
    const char* message;  // a part of the answer's "error"
  };
  const char* json_type = "application/json";
  // The status tells the refusals apart: 404 for a path, gauge or variable number that does not
  // exist, 405 for the wrong method on a known path, 415 for the content type, 400 for a bad body
  // or query, and 409 for a stopped gauge. An undeclared name gives 400, while an unused number
  // such as 99 gives 404. The value limits are probed one step outside: -2147483649 and
  // 4294967296.
  const Case cases[] = {
      {"GET", "/api/gauges/9", "", "", 404, "no gauge \"9\""},
      {"GET", "/api/gauges/x/log", "", "", 404, "no gauge"},
      {"GET", "/api/gauges/0x0", "", "", 404, "no gauge"},
      {"GET", "/api/gauges/0/log?since=soon", "", "", 400, "\"since\""},
      {"GET", "/api/gauges/0/click", "", "", 405, "POST only"},
      {"POST", "/api/gauges/0", "{}", json_type, 405, "GET only"},
      {"GET", "/api/gauges/0/knobs", "", "", 404, "no API"},
      {"GET", "/api/other", "", "", 404, "no API"},
      {"GET", "/favicon.ico", "", "", 404, "nothing at"},
      {"POST", "/api/gauges/9/click", R"({"x": 280, "y": 103})", json_type, 404, "no gauge"},
      {"POST", "/api/gauges/0/click", R"({"x": 280, "y": 103})", "text/plain", 415, "application/json"},
      {"POST", "/api/gauges/0/click", R"({"x": 280, "y": )", json_type, 400, "not valid JSON"},
      {"POST", "/api/gauges/0/click", "[280, 103]", json_type, 400, "JSON object"},
      {"POST", "/api/gauges/0/click", R"({"x": 280})", json_type, 400, "lacks \"y\""},
      {"POST", "/api/gauges/0/click", R"({"x": "280", "y": 103})", json_type, 400, "whole number"},
      {"POST", "/api/gauges/0/click", R"({"x": 280.5, "y": 103})", json_type, 400, "whole number"},
      {"POST", "/api/gauges/0/click", R"({"x": -1, "y": 103})", json_type, 400, "outside the panel"},
      {"POST", "/api/gauges/0/click", R"({"x": 280, "y": 100000})", json_type, 400, "outside the panel"},
      {"POST", "/api/gauges/0/click", R"({"x": 1e300, "y": 103})", json_type, 400, "whole number"},
      {"POST", "/api/gauges/0/click", R"({"x": 99999999999, "y": 103})", json_type, 400, "outside the panel"},
      {"POST", "/api/gauges/0/variables", R"({"token": 24, "value": 1})", json_type, 404, "no variable 24"},
      // The transponder's declaration does not name the radio's variable.
      {"POST", "/api/gauges/0/variables", R"({"token": "TOKEN_RADIO_FREQUENCY", "value": 1})", json_type, 400,
       "unknown variable \"TOKEN_RADIO_FREQUENCY\": nothing declares it; declare it in Zarn.transponder.gau.json"},
      {"POST", "/api/gauges/0/variables", R"({"token": 99, "value": 1})", json_type, 404, "its variables: TOKEN_TRANSPONDER_CODE"},
      {"POST", "/api/gauges/0/variables", R"({"token": "TOKEN_NONE", "value": 1})", json_type, 400, "--variable TOKEN=packed:TOKEN_NONE"},
      {"POST", "/api/gauges/0/variables", R"({"token": "no name!", "value": 1})", json_type, 400, "\"token\""},
      {"POST", "/api/gauges/0/variables", R"({"token": -38, "value": 1})", json_type, 400, "\"token\""},
      {"POST", "/api/gauges/0/variables", R"({"value": 1})", json_type, 400, "lacks \"token\""},
      {"POST", "/api/gauges/0/variables", R"({"token": 38})", json_type, 400, "lacks \"value\""},
      {"POST", "/api/gauges/0/variables", R"({"token": 38, "value": "squawk"})", json_type, 400, "packed variable"},
      {"POST", "/api/gauges/0/variables", R"({"token": 38, "value": true})", json_type, 400, "number or a string"},
      {"POST", "/api/gauges/0/variables", R"({"token": 38, "value": "inf"})", json_type, 400, "packed variable"},
      {"POST", "/api/gauges/0/variables", R"({"token": 38, "value": "nan"})", json_type, 400, "packed variable"},
      {"POST", "/api/gauges/0/variables", R"({"token": 38, "value": -2147483649})", json_type, 400, "integer from -2147483648"},
      {"POST", "/api/gauges/0/variables", R"({"token": 38, "value": 1.5})", json_type, 400, "integer from -2147483648"},
      {"POST", "/api/gauges/0/variables", R"({"token": 38, "value": 1e300})", json_type, 400, "integer from -2147483648"},
      {"POST", "/api/gauges/0/variables", R"({"token": 38, "value": 4294967296})", json_type, 400, "to 4294967295"},
      {"POST", "/api/gauges/0/refresh", "", "", 415, "application/json"},
      {"POST", "/api/gauges/0/refresh", R"({"automatic": 1})", json_type, 400, "\"automatic\""},
      {"POST", "/api/gauges/2/click", R"({"x": 1, "y": 1})", json_type, 409, "stopped"},
      {"POST", "/api/gauges/2/refresh", "{}", json_type, 409, "no-such-module.gau"},
  };
  // Taken before the first bad request and compared as a whole at the end, so a side effect of any
  // row shows up there.
  json before = get(*api, "/api/gauges").data();
  for (const Case& c : cases) {
    // The request is built by hand because the rows need control over the method and the content
    // type.
    ApiRequest request{.method = c.method, .path = c.path, .query = {}, .content_type = c.content_type, .body = c.body};
    std::string path = c.path;
    // The API takes the path and the query separately, so "/api/gauges/0/log?since=soon" is split
    // into the path up to the question mark and since = "soon". This handles a single parameter
    // called since; a row with another one would need more code here.
    if (size_t query = path.find('?'); query != std::string::npos) {
      request.path = path.substr(0, query);
      request.query["since"] = path.substr(path.find('=') + 1);
    }
    ApiReply reply = api->handle(request);
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.content_type, "application/json");
    // With exceptions turned off, a body that is not JSON gives a discarded value, which the next
    // check reports together with the body.
    json answer = json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << reply.body;
    EXPECT_NE(answer["error"].get<std::string>().find(c.message), std::string::npos) << reply.body;
  }
  EXPECT_EQ(get(*api, "/api/gauges").data(), before);  // same variables, texts, refreshes, log, pictures
}

TEST_F(Api, AFaultStopsThatGaugeOnlyAndNamesTheRoutine) {
  // Area 5's handler now returns at once without removing its two arguments.
  uint32_t handler = 0;
  // The cast to a reference throws if the gauge is of another type, so the test cannot go on with
  // the wrong object. The change is made inside with_gauge, which lends the Gauge to the callback.
  dynamic_cast<LocalGauge&>(api->gauge(kSpareTransponder)).live().with_gauge([&](Gauge& gauge) {
    handler = gauge.mouse_areas().at(4).handler;
    // 0xC3 is the plain x86 near return. The handler is expected to pop its two 4-byte arguments
    // itself, so after this return the stack pointer is 8 bytes lower than the caller expects, and
    // that is the fault.
    const uint8_t ret[] = {0xC3};
    gauge.machine().write(handler, ret);
  });

  // This is the same click that succeeds on gauge 0; only the patched handler makes it fail here.
  Answer answer = post(*api, "/api/gauges/1/click", R"({"x": 280, "y": 103})");
  EXPECT_EQ(answer.status, 409);
  // Kept because the state, the log and the later refusals must repeat this same message.
  std::string message = answer.data()["error"];
  EXPECT_NE(message.find("handler of area 5"), std::string::npos) << message;

  json stopped = state(*api, kSpareTransponder);
  EXPECT_EQ(stopped["status"], "stopped");
  EXPECT_EQ(stopped["error"]["kind"], "module fault");
  // "during" names the action that was running, in contrast to "start" for a module that fails
  // before its first request.
  EXPECT_EQ(stopped["error"]["during"], "click");
  EXPECT_EQ(stopped["error"]["message"], message);
  EXPECT_NE(stopped["error"]["routine"].get<std::string>().find("handler of area 5"), std::string::npos);
  EXPECT_TRUE(stopped["error"]["address"].is_string());
  EXPECT_TRUE(has_entry(log_since(*api, kSpareTransponder, 0), "fault", message));

  // The stopped gauge refuses actions but still shows its last state and picture.
  for (const char* action : {"click", "variables", "refresh"}) {
    // One body carries the fields of all three actions, so a refusal cannot come from a missing
    // field and must come from the stopped state.
    Answer refused = post(*api, std::string("/api/gauges/1/") + action, R"({"x": 1, "y": 1, "token": 38, "value": 1})");
    EXPECT_EQ(refused.status, 409) << action;
    EXPECT_NE(refused.data()["error"].get<std::string>().find(message), std::string::npos) << refused.body;
  }
  // The gauge had drawn itself before the fault, and that last picture is still served.
  EXPECT_EQ(get(*api, "/api/gauges/1/picture.png").status, 200);
  // The refused refresh must not be counted either.
  EXPECT_EQ(state(*api, kSpareTransponder)["refreshes"], stopped["refreshes"]);

  // The other gauges go on.
  Answer other = post(*api, "/api/gauges/0/click", R"({"x": 280, "y": 103})");
  EXPECT_EQ(other.status, 200) << other.body;
  EXPECT_EQ(other.data()["gauge"]["status"], "running");
}

TEST(ApiStart, AnUndeclaredVariableIsWarnedOnceInTheLogAndGoesByNumber) {
  // The transponder alone in a folder, without its declaration file.
  Scratch scratch;
  std::string module = scratch.file("Zarn.transponder.gau");
  // Copies the module by itself; the folder is new, so there is no declaration file beside it to
  // be found.
  std::filesystem::copy_file(module_path("Zarn.transponder.gau"), module);
  std::vector<std::unique_ptr<LiveGauge>> gauges;
  gauges.push_back(std::make_unique<LiveGauge>(module, Gauge::Options{}, 1));
  PanelApi api(std::move(gauges), 1);

  Answer set = post(api, "/api/gauges/0/variables", R"({"token": 38, "value": 4661})");
  ASSERT_EQ(set.status, 200) << set.body;
  // Without a declaration there is no name, so the variable is looked up by its number written as
  // text.
  json v = variable(set.data()["gauge"], "38");
  // An undeclared variable is treated as a double, which is why its text is "4661" and not a
  // padded hex code.
  EXPECT_EQ(v["integer"], false);
  EXPECT_EQ(v["text"], "4661");
  // As a double, 4661 is 0x40B2350000000000. The module takes the lower 32 bits, which are zero,
  // so its four digits show 0 although the variable was set.
  EXPECT_EQ(set.data()["gauge"]["texts"], json({"0", "0", "0", "0"}));  // the low word of a double
  json entries = log_since(api, 0, 0);
  size_t warnings = 0;
  // Each comparison adds 0 or 1, so this counts the warning entries. One is expected even though
  // the module has been refreshed more than once by now.
  for (const json& e : entries) warnings += e["kind"] == "warning";
  EXPECT_EQ(warnings, 1u) << entries.dump();
  EXPECT_TRUE(has_entry(entries, "warning", "the module reads host variable 38, which nothing declares"));
}

// Every value on the page, in the log and in the recorded session reads in
// its variable's declared kind: the altitude selector's feet as the integer
// they are, the aircraft's altitude as its double.
TEST(ApiStart, ValuesReadInTheirDeclaredKind) {
  std::vector<std::unique_ptr<LiveGauge>> gauges;
  gauges.push_back(std::make_unique<LiveGauge>(module_path("Zarn.altitude.gau"), Gauge::Options{}, 1));
  PanelApi api(std::move(gauges), 1);
  // The value is sent in hex on purpose: 0x2C88 is 11400, and the checks below expect the decimal
  // form.
  ASSERT_EQ(post(api, "/api/gauges/0/variables", R"({"token": "TOKEN_AP_ALTITUDE", "value": "0x2C88"})").status, 200);
  Answer set = post(api, "/api/gauges/0/variables", R"({"token": "TOKEN_ALTITUDE", "value": "12345.678"})");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(variable(set.data()["gauge"], "TOKEN_AP_ALTITUDE")["text"], "11400");
  EXPECT_EQ(variable(set.data()["gauge"], "TOKEN_ALTITUDE")["text"], "12345.678");

  // The right half of the knob under the thousands.
  Answer click = post(api, "/api/gauges/0/click", R"({"x": 63, "y": 60})");
  ASSERT_EQ(click.status, 200) << click.body;
  ASSERT_EQ(click.data()["events"].size(), 1u) << click.body;
  // The knob adds 1000 feet to the 11400 set above. The event's text uses the notation of the
  // variable it sets.
  EXPECT_EQ(click.data()["events"][0]["text"], "12400");
  EXPECT_EQ(variable(click.data()["gauge"], "TOKEN_AP_ALTITUDE")["text"], "12400");
  const json entries = log_since(api, 0, 0);
  EXPECT_TRUE(has_entry(entries, "action", "set TOKEN_AP_ALTITUDE = 11400")) << entries.dump();
  EXPECT_TRUE(has_entry(entries, "event", "send_event(EVENT_AP_ALT_SET, 12400)")) << entries.dump();
  // The recorded session is itself a scenario, so what was done on the page can be played again.
  const std::string scenario = get(api, "/api/gauges/0/scenario").body;
  // The line breaks on both sides make each search match a whole line, so a longer value that
  // merely starts the same way would not pass.
  for (const char* line : {"\nset TOKEN_AP_ALTITUDE 11400\n", "\nset TOKEN_ALTITUDE 12345.678\n",
                           "\nexpect event EVENT_AP_ALT_SET 12400\n"})
    EXPECT_NE(scenario.find(line), std::string::npos) << line << " in\n" << scenario;
}

TEST(ApiStart, AModuleFaultingWhileStartingIsAStoppedCard) {
  // This fixture's window text callback writes past its two-byte buffer in the first refresh.
  std::vector<std::unique_ptr<LiveGauge>> gauges;
  gauges.push_back(std::make_unique<LiveGauge>(std::string(ZARN_FIXTURE_DIR) + "/fixture.text_overflow.gau",
                                               Gauge::Options{}, 1));
  // A healthy module beside the broken one shows that a fault at the start stays with its own
  // gauge.
  gauges.push_back(std::make_unique<LiveGauge>(module_path("Zarn.transponder.gau"), Gauge::Options{}, 1));
  PanelApi api(std::move(gauges), 1);

  json gauge = state(api, 0);
  EXPECT_EQ(gauge["status"], "stopped");
  EXPECT_EQ(gauge["name"], "fixture.text_overflow");  // it loaded: the name is the module's own
  const json& error = gauge["error"];
  EXPECT_EQ(error["kind"], "module fault");
  EXPECT_EQ(error["during"], "start");
  EXPECT_EQ(error["routine"], "string callback of element 2 (StringElement at 20,10)");
  // The address is exact, so a change to the fixture that moves its code changes this value as
  // well.
  EXPECT_EQ(error["address"], "0x100010F0");
  EXPECT_NE(error["message"].get<std::string>().find("wrote past its two-byte text buffer"), std::string::npos);
  // The fault came in the first refresh, before any picture was finished. A gauge that stops later
  // keeps its last one.
  EXPECT_TRUE(gauge["picture"].is_null());
  // The stopped gauge refuses the refresh, while its neighbour on the same panel accepts one.
  EXPECT_EQ(post(api, "/api/gauges/0/refresh", "{}").status, 409);
  EXPECT_EQ(post(api, "/api/gauges/1/refresh", "{}").status, 200);
}

TEST_F(Api, RequestsFromManyThreadsAreTakenOneAtATimePerGauge) {
  // Odd threads click the spare transponder and even ones the first, so two threads compete for
  // each gauge with 2 * 25 = 50 clicks.
  constexpr int kThreads = 4, kClicks = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, as the loop goes on changing t while the threads
    // run. The rest is captured by reference and outlives them because of the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kClicks; ++i) {
        size_t gauge = t % 2 ? kSpareTransponder : kTransponder;
        // Each click reads the code, adds one and writes it back. If two ran at once on a gauge,
        // one step could be lost and the final code would be too low.
        EXPECT_EQ(post(*api, "/api/gauges/" + std::to_string(gauge) + "/click", R"({"x": 280, "y": 103})").status, 200);
        get(*api, "/api/gauges");
        get(*api, "/api/gauges/" + std::to_string(gauge) + "/log?since=0");
      }
    });
  }
  // The joins must come before the final reads, or clicks still under way would be missing from
  // the counts.
  for (std::thread& thread : threads) thread.join();
  // 50 clicks per gauge, each turning digit 2 up once: 50 mod 8 = 2.
  for (size_t gauge : {kTransponder, kSpareTransponder}) {
    json s = state(*api, gauge);
    // The digit counts from 0 to 7 and then starts again without a carry to its neighbour, so six
    // full turns and two steps leave 0x0200.
    EXPECT_EQ(variable(s, "TOKEN_TRANSPONDER_CODE")["text"], "0x0200");
    // One refresh from the start plus one for each of the 50 clicks makes 51.
    EXPECT_EQ(s["refreshes"], 1 + kThreads / 2 * kClicks);
  }
}

TEST_F(Api, LogPagesFollowEachOther) {
  for (int i = 0; i < 3; ++i) post(*api, "/api/gauges/0/refresh", "{}");
  json page = get(*api, "/api/gauges/0/log?since=0").data();
  uint64_t end = page["end"];
  // next is where the following request should start. It equals end here because the whole log
  // fitted into this page.
  EXPECT_EQ(page["next"], end);
  // Numbering starts at 0, so with nothing dropped the number of entries equals end.
  ASSERT_EQ(page["entries"].size(), end);
  for (uint64_t i = 0; i < end; ++i) EXPECT_EQ(page["entries"][i]["seq"], i);
  EXPECT_EQ(page["entries"][0]["kind"], "action");
  EXPECT_EQ(page["entries"][0]["context"], "start");

  // Starting two before the end gives the entries end - 2 and end - 1. The start and the three
  // refreshes ensure that there are at least that many.
  json rest = get(*api, "/api/gauges/0/log?since=" + std::to_string(end - 2)).data();
  EXPECT_EQ(rest["entries"].size(), 2u);
  // Asking beyond the end is not an error: the list is empty and end still gives the true
  // position, so a client can recover from a number that is too high.
  json none = get(*api, "/api/gauges/0/log?since=" + std::to_string(end + 5)).data();
  EXPECT_TRUE(none["entries"].empty());
  EXPECT_EQ(none["end"], end);
}

TEST_F(Api, RadioLampFollowsItsVariableAndItsAreaSendsTheHostsEvent) {
  // Stops with the load error in the message, since each later check would otherwise fail without
  // saying why.
  ASSERT_TRUE(radio_loaded()) << "the radio is not running: " << state(*api, kRadio)["error"].dump();
  constexpr size_t kLamp = 10;  // element 11
  // Tests the hidden bit in the raw draw flags; the separate "hidden" field is checked below and
  // has to agree with it.
  auto lamp_hidden = [&](const json& gauge) {
    return (gauge["elements"][kLamp]["draw_flags"].get<uint32_t>() & layout::element::hidden) != 0;
  };
  json lit = post(*api, "/api/gauges/3/variables", R"({"token": "TOKEN_LAMP", "value": 1})").data()["gauge"];
  EXPECT_FALSE(lamp_hidden(lit));
  EXPECT_EQ(lit["elements"][kLamp]["x"], 87);
  EXPECT_EQ(lit["elements"][kLamp]["y"], 252);
  // Kept to show that the image itself changes with the lamp and not just its version number.
  std::string lit_png = get(*api, "/api/gauges/3/picture.png").body;

  // Uses the number where the request above used the name; both reach the same variable, as the
  // text read back under TOKEN_LAMP shows.
  json dark = post(*api, "/api/gauges/3/variables", R"({"token": 26, "value": "0"})").data()["gauge"];
  EXPECT_TRUE(lamp_hidden(dark));
  EXPECT_TRUE(dark["elements"][kLamp]["hidden"]);
  EXPECT_EQ(variable(dark, "TOKEN_LAMP")["text"], "0");
  EXPECT_NE(dark["picture"]["version"], lit["picture"]["version"]);
  EXPECT_NE(get(*api, "/api/gauges/3/picture.png").body, lit_png);

  // A copy held in a local, so that begin and end in the search belong to the same array and the
  // iterator stays valid afterwards.
  json areas = dark["mouse_areas"];
  auto lamp_area = std::find_if(areas.begin(), areas.end(), [](const json& a) { return a["event"] == "EVENT_LAMP_AREA"; });
  // Must hold before the iterator is dereferenced for the coordinates.
  ASSERT_NE(lamp_area, areas.end());
  uint64_t since = dark["log_end"];
  // Aims at the middle of the area as reported, so the test does not depend on where the panel
  // places it.
  int x = (*lamp_area)["x"].get<int>() + (*lamp_area)["width"].get<int>() / 2;
  int y = (*lamp_area)["y"].get<int>() + (*lamp_area)["height"].get<int>() / 2;
  json click = post(*api, "/api/gauges/3/click", json({{"x", x}, {"y", y}}).dump()).data();
  ASSERT_EQ(click["events"].size(), 1u);
  EXPECT_EQ(click["events"][0]["name"], "EVENT_LAMP_AREA");
  // The area itself sends this event and no module code runs for it, so handler_ran is false and
  // the log says area_event where a handler's call is logged as send_event.
  EXPECT_EQ(click["events"][0]["from_area"], true);
  EXPECT_FALSE(click["handler_ran"]);
  EXPECT_TRUE(has_entry(log_since(*api, kRadio, since), "event", "area_event(EVENT_LAMP_AREA)"));
}

}  // namespace
}  // namespace gaugehost::testing
