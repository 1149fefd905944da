// The server against its own workers gone bad. A stand-in worker
// (misbehaving_worker) sends bytes that are no message, a message too big,
// JSON that is no gauge's state, log entries numbered downwards, half a
// reply and then nothing or its end, a reply nobody asked for, or a status
// that is none. Each stops only its own card, with the cause, and is ended
// and reaped; the real gauge beside them keeps serving.
#include <chrono>
#include <cstdio>

#include "serve/gauge_worker.h"
#include "support.h"
#include "waiting.h"

namespace gaugehost::testing {
namespace {

struct Misbehaviour {
  const char* mode;
  bool on_request;  // misbehaves on its first request, not at its start
  std::string message;
};

// The stalling worker's answer deadline, which it always reaches. Every
// other worker, started beside it at the same moment, has kPromptly.
constexpr std::chrono::milliseconds kStallAnswer = promptly(std::chrono::seconds(1));

std::string stall_message() {
  char text[96];
  std::snprintf(text, sizeof text, "the gauge did not answer within %g s while running loading the module",
                double(kStallAnswer.count()) / 1000);
  return text;
}

const Misbehaviour kMisbehaviours[] = {
    {"garbage", false, "the gauge's worker sent a malformed reply (more than 5 fields) while answering start"},
    {"oversized", false, "the gauge's worker sent an oversized reply (over 32 MiB) while answering start"},
    {"wrong-shape", false,
     "the gauge's worker sent a malformed reply (its state's file is not text) while answering start"},
    {"log-backwards", false,
     "the gauge's worker sent a malformed reply (its log entries are out of order) while answering start"},
    {"stall", false, stall_message()},
    {"cut", false, "the gauge's worker ended with status 0 while running loading the module"},
    {"unasked", false, "the gauge's worker sent a reply nobody asked for while idle"},
    {"bad-status", true,
     "the gauge's worker sent a malformed reply (its status is not an HTTP status) while answering click"},
};

json state_of(PanelApi& api, size_t gauge) { return state(api, gauge); }

TEST(WorkerFaults, EachBrokenReplyStopsOnlyItsOwnCardAndTheWorkerIsReaped) {
  // Gauge 0 is the real transponder, through the stand-in, which hands any
  // real module to gaugehost's worker; the others misbehave.
  const WorkerProgram stand_in{.path = ZARN_MISBEHAVING_WORKER, .crash_at = ""};
  const GaugeWorkerLimits limits{.answer = kPromptly, .queue = kPromptly};
  GaugeWorkerLimits stall_limits = limits;
  stall_limits.answer = kStallAnswer;
  std::vector<std::unique_ptr<GaugeService>> gauges;
  std::vector<WorkerGauge*> workers;
  auto add = [&](const std::string& file, const GaugeWorkerLimits& limits) {
    auto worker = std::make_unique<WorkerGauge>(gauges.size(), file, Gauge::Options{}, 1, limits, stand_in);
    workers.push_back(worker.get());
    gauges.push_back(std::move(worker));
  };
  add(module_path("Zarn.transponder.gau"), limits);
  for (const Misbehaviour& m : kMisbehaviours)
    add(std::string("misbehave-") + m.mode, m.mode == std::string("stall") ? stall_limits : limits);
  for (WorkerGauge* worker : workers) ASSERT_TRUE(worker->wait_started(kPromptly));
  PanelApi api(std::move(gauges), 1);

  for (size_t i = 0; i < std::size(kMisbehaviours); ++i) {
    const Misbehaviour& m = kMisbehaviours[i];
    const size_t gauge = i + 1;
    SCOPED_TRACE(m.mode);
    if (m.on_request) {
      Answer click = post(api, "/api/gauges/" + std::to_string(gauge) + "/click", R"({"x": 1, "y": 1})");
      EXPECT_EQ(click.status, 409) << click.body;
      EXPECT_NE(click.body.find(m.message), std::string::npos) << click.body;
    }
    json card;
    EXPECT_TRUE(eventually("the card to stop", [&] {  // an unasked reply comes a moment after the start
      card = state_of(api, gauge);
      return card["status"] == "stopped";
    }));
    EXPECT_EQ(card["error"]["message"], m.message) << card["error"].dump();
    EXPECT_TRUE(has_entry(log_since(api, gauge, 0), "fault", m.message));
    EXPECT_EQ(workers[gauge]->pid(), -1) << "the worker was not reaped";
    Answer refused = post(api, "/api/gauges/" + std::to_string(gauge) + "/refresh", "{}");
    EXPECT_EQ(refused.status, 409) << refused.body;
  }

  // The real gauge went on serving throughout, and still does.
  Answer list = get(api, "/api/gauges");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.data()["gauges"].size(), std::size(kMisbehaviours) + 1);
  Answer click = post(api, "/api/gauges/0/click", R"({"x": 280, "y": 103})");
  ASSERT_EQ(click.status, 200) << click.body;
  EXPECT_EQ(click.data()["gauge"]["status"], "running");
  EXPECT_EQ(get(api, "/api/gauges/0/picture.png").status, 200);
  EXPECT_GT(workers[0]->pid(), 0);
}

// A gauge whose module faults at the unload keeps that fault as the reason
// it stopped when its worker is ended after it, as at the server's stop:
// the worker's end goes into the log beside it.
TEST(WorkerFaults, AFaultAtTheUnloadOutlivesTheWorkersEnd) {
  WorkerGauge worker(0, std::string(ZARN_FIXTURE_DIR) + "/fixture.fault_at_unload.gau", Gauge::Options{}, 1,
                     GaugeWorkerLimits{}, gaugehost_worker());
  ASSERT_TRUE(worker.wait_started(kPromptly));
  worker.unload(kPromptly, kPromptly);
  worker.kill();
  ASSERT_TRUE(worker.wait_stopped(kPromptly)) << worker.state_text();
  const json card = json::parse(worker.state_text());
  EXPECT_EQ(card["status"], "stopped");
  EXPECT_EQ(card["error"]["during"], "unload") << card.dump();
  EXPECT_EQ(card["error"]["routine"], "module_deinit") << card.dump();
}

}  // namespace
}  // namespace gaugehost::testing
