// What `serve --dlls-beside-gauge` and `serve --verify-heap` hand each
// gauge's worker: the C++ build that needs the toolchain's DLLs starts only
// with the first, and the planted overrun stops its card, naming the heap
// block, only with the second.
#include "serve/gauge_worker.h"
#include "support.h"
#include "waiting.h"

namespace gaugehost::testing {
namespace {

std::string ordinary(const std::string& build) {
  return std::string(ZARN_FIXTURE_DIR) + "/ordinary/ordinary." + build + ".gau";
}

// Serves the build's module with `options`, started.
std::unique_ptr<PanelApi> serving(const std::string& build, const Gauge::Options& options) {
  std::vector<std::unique_ptr<GaugeService>> gauges;
  auto worker = std::make_unique<WorkerGauge>(0, ordinary(build), options, 1, GaugeWorkerLimits{}, gaugehost_worker());
  EXPECT_TRUE(worker->wait_started(kPromptly));
  gauges.push_back(std::move(worker));
  return std::make_unique<PanelApi>(std::move(gauges), 1);
}

TEST(WorkerOptions, TheDllsBesideTheGaugeAndTheVerifyingHeapReachTheWorker) {
  Gauge::Options beside;
  beside.dlls_beside_gauge = true;
  EXPECT_EQ(state(*serving("cpp_dlls", beside), 0)["status"], "running");
  const json refused = state(*serving("cpp_dlls", {}), 0);
  EXPECT_EQ(refused["status"], "stopped");
  EXPECT_NE(refused["error"]["message"].get<std::string>().find("which Windows does not have"), std::string::npos)
      << refused.dump();

  // The left half turns the digit from 0 to 7, and the click's refresh
  // writes its text a byte past its block.
  for (const bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "verifying" : "Windows' own heap");
    Gauge::Options options;
    options.verify_heap = verify;
    std::unique_ptr<PanelApi> api = serving("overrun", options);
    const Answer click = post(*api, "/api/gauges/0/click", R"({"x": 15, "y": 70})");
    if (!verify) {
      EXPECT_EQ(click.status, 200) << click.body;
      EXPECT_EQ(post(*api, "/api/gauges/0/refresh", "{}").status, 200);
      continue;
    }
    EXPECT_EQ(click.status, 409) << click.body;
    const json card = state(*api, 0);
    EXPECT_EQ(card["status"], "stopped");
    EXPECT_NE(card["error"]["message"].get<std::string>().find("1 byte past the end of a heap block of 36 bytes"),
              std::string::npos)
        << card.dump();
  }
}

}  // namespace
}  // namespace gaugehost::testing
