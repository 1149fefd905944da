// Every reply goes to the request it answers, and a worker's death is told as
// what the server had asked of it. A stand-in worker (misbehaving_worker)
// sends each reply twice over, answers a request with the reply to the one
// before it, or dies after replying with its crash note still naming the
// module's handler; gaugehost's own worker dies in the host's code after the
// handler returned.
#include <chrono>
#include <string>

#include "serve/gauge_worker.h"
#include "support.h"

namespace gaugehost::testing {
namespace {

constexpr std::chrono::seconds kOrderPatience{20};  // a deadline only a broken build reaches

const WorkerProgram kStandIn{.path = ZARN_MISBEHAVING_WORKER, .crash_at = ""};

// A click that runs the transponder's handler of area 5 (the stand-in answers any click).
const ApiRequest kClick{.method = "POST", .path = "/api/gauges/0/click", .query = {},
                        .content_type = "application/json", .body = R"({"x": 280, "y": 103})"};

json error_of(WorkerGauge& gauge) { return json::parse(gauge.state_text())["error"]; }

TEST(ReplyOrder, AReplySentTwiceStopsTheCardAtOnceAndNoLaterClickGetsIt) {
  WorkerGauge gauge(0, "misbehave-twice", Gauge::Options{}, 1, {}, kStandIn);
  ASSERT_TRUE(gauge.wait_started(kOrderPatience));
  // The first click's own reply may still come back before its copy is seen.
  ApiReply first = gauge.handle("click", kClick);
  if (first.status == 200) {
    EXPECT_EQ(json::parse(first.body)["events"], json({1})) << first.body;
  } else {
    EXPECT_EQ(first.status, 409);
    EXPECT_NE(first.body.find("a reply nobody asked for after answering click"), std::string::npos) << first.body;
  }
  // The copy stops the card with no other request sent.
  ASSERT_TRUE(gauge.wait_stopped(kOrderPatience)) << "the card did not stop after the worker sent a reply twice";
  const std::string message = error_of(gauge)["message"];
  EXPECT_TRUE(message == "the gauge's worker sent a reply nobody asked for after answering click" ||
              message == "the gauge's worker sent a reply nobody asked for while idle")
      << message;
  EXPECT_EQ(gauge.pid(), -1) << "the worker was not reaped";
  ApiReply second = gauge.handle("click", kClick);
  EXPECT_EQ(second.status, 409) << second.body;
  EXPECT_EQ(second.body.find("events"), std::string::npos) << second.body;
}

TEST(ReplyOrder, AReplyToAnEarlierRequestIsNeverTakenForTheAnswer) {
  WorkerGauge gauge(0, "misbehave-stale", Gauge::Options{}, 1, {}, kStandIn);
  ASSERT_TRUE(gauge.wait_started(kOrderPatience));
  ApiReply first = gauge.handle("click", kClick);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(json::parse(first.body)["events"], json({1}));
  // The worker answers the second click with the first one's reply.
  ApiReply second = gauge.handle("click", kClick);
  EXPECT_EQ(second.status, 409) << second.body;
  EXPECT_NE(second.body.find("the gauge's worker sent a reply nobody asked for while answering click"),
            std::string::npos)
      << second.body;
  EXPECT_EQ(second.body.find("events"), std::string::npos) << second.body;
  EXPECT_TRUE(gauge.wait_stopped(std::chrono::seconds(0)));
  EXPECT_EQ(gauge.pid(), -1) << "the worker was not reaped";
}

struct Death {
  const char* what;
  std::string file;
  WorkerProgram program;
  int clicks;          // clicks sent, each answered 200 but perhaps the last
  bool last_answered;  // false: the last click is answered 409 with the message
  const char* during;
  const char* message;
};

TEST(ReplyOrder, ADeathIsToldAsWhatTheServerHadAskedNeverAsTheLastRoutine) {
  const Death deaths[] = {
      {"a crash after its reply, nothing in flight", "misbehave-crash-after-reply", kStandIn, 1, true, "idle",
       "the gauge's worker crashed (SIGSEGV) while idle"},
      {"a crash as the next click comes, before taking it up", "misbehave-crash-on-next", kStandIn, 2, false, "click",
       "the gauge's worker crashed (SIGSEGV) while idle"},
      {"a crash having taken up a click, before any routine", "misbehave-crash-taking-up", kStandIn, 1, false,
       "click", "the gauge's worker crashed (SIGSEGV) while answering click"},
      {"a crash in the host's code after the handler returned", module_path("Zarn.transponder.gau"),
       {.path = ZARN_GAUGEHOST, .crash_at = "", .crash_after = "handler of area 5"}, 1, false, "click",
       "the gauge's worker crashed (SIGSEGV) in the host after the module's handler of area 5 returned"},
  };
  for (const Death& d : deaths) {
    SCOPED_TRACE(d.what);
    WorkerGauge gauge(0, d.file, Gauge::Options{}, 1, {}, d.program);
    ASSERT_TRUE(gauge.wait_started(kOrderPatience));
    for (int i = 1; i <= d.clicks; ++i) {
      ApiReply reply = gauge.handle("click", kClick);
      const bool answered = i < d.clicks || d.last_answered;
      EXPECT_EQ(reply.status, answered ? 200 : 409) << "click " << i << ": " << reply.body;
      if (!answered) {
        EXPECT_NE(reply.body.find(d.message), std::string::npos) << reply.body;
      }
    }
    ASSERT_TRUE(gauge.wait_stopped(kOrderPatience)) << "the card did not stop after its worker died";
    json error = error_of(gauge);
    EXPECT_EQ(error["message"], d.message) << error.dump();
    EXPECT_EQ(error["kind"], "crash");
    EXPECT_EQ(error["during"], d.during);
    EXPECT_EQ(error["routine"], "") << "no routine of the module was running";
  }
}

}  // namespace
}  // namespace gaugehost::testing
