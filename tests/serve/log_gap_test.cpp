// The live log when one click logs more than the log keeps (the fixture
// event_burst sends 6,000 events): the click's own entry stays, the events
// dropped leave their numbers unused, and every page of the log says how
// many of the numbers it spans have no entry.
#include <chrono>
#include <optional>
#include <string>

#include "serve/gauge_worker.h"
#include "support.h"

namespace gaugehost::testing {
namespace {

constexpr std::chrono::seconds kLogPatience{20};  // a deadline only a broken build reaches

json log_page(WorkerGauge& gauge, uint64_t since) {
  ApiRequest request{.method = "GET", .path = "/api/gauges/0/log", .query = {{"since", std::to_string(since)}},
                     .content_type = "", .body = ""};
  ApiReply reply = gauge.handle("log", request);
  EXPECT_EQ(reply.status, 200) << reply.body;
  return json::parse(reply.body);
}

TEST(LogGap, AClickThatLogsMoreThanTheLogKeepsKeepsItsOwnEntryAndSaysHowManyWereDropped) {
  WorkerGauge gauge(0, std::string(ZARN_FIXTURE_DIR) + "/fixture.event_burst.gau", Gauge::Options{}, 1, {},
                    gaugehost_worker());
  ASSERT_TRUE(gauge.wait_started(kLogPatience));
  const uint64_t before = json::parse(gauge.state_text())["log_end"];
  ApiRequest click{.method = "POST", .path = "/api/gauges/0/click", .query = {},
                   .content_type = "application/json", .body = R"({"x": 20, "y": 70})"};
  ApiReply clicked = gauge.handle("click", click);
  ASSERT_EQ(clicked.status, 200) << clicked.body.substr(0, 400);
  ASSERT_EQ(json::parse(clicked.body)["events"].size(), 6000u);
  const uint64_t end = json::parse(gauge.state_text())["log_end"];

  // From the click on: its own entry, then the gap where the oldest of its
  // events were, then the newest ones.
  json first = log_page(gauge, before);
  const json& entries = first["entries"];
  ASSERT_GE(entries.size(), 2u) << first.dump().substr(0, 400);
  EXPECT_EQ(entries[0]["seq"], before);
  EXPECT_EQ(entries[0]["kind"], "action");
  EXPECT_EQ(entries[0]["text"], "click at 20,70");
  const uint64_t resumed = entries[1]["seq"];
  EXPECT_GT(resumed, before + 1000) << "6,000 events do not fit in the log";
  EXPECT_EQ(first["dropped"], true);
  EXPECT_EQ(first["dropped_count"], resumed - before - 1);
  // Asked from inside the gap, the page says the same of its own range.
  json inside = log_page(gauge, before + 1);
  EXPECT_EQ(inside["entries"][0]["seq"], resumed);
  EXPECT_EQ(inside["dropped"], true);
  EXPECT_EQ(inside["dropped_count"], resumed - before - 1);

  // Page by page to the end: every number is an entry kept or counted as
  // dropped, the last pages drop nothing, and the newest events are kept.
  uint64_t kept = 0, dropped = 0, last_value = 0;
  std::optional<uint64_t> previous;
  for (uint64_t since = before; since < end;) {
    json page = log_page(gauge, since);
    ASSERT_FALSE(page["entries"].empty()) << page.dump().substr(0, 400);
    if (since != before) {
      EXPECT_EQ(page["dropped"], false) << "from " << since;
    }
    kept += page["entries"].size();
    dropped += page["dropped_count"].get<uint64_t>();
    for (const json& entry : page["entries"]) {
      const uint64_t seq = entry["seq"];
      if (previous) {
        EXPECT_GT(seq, *previous);
      }
      previous = seq;
      if (entry["kind"] == "event") last_value = entry["value"];
    }
    since = page["next"];
  }
  EXPECT_EQ(kept + dropped, end - before);
  EXPECT_EQ(kept, GaugeLog::kCapacity);
  EXPECT_EQ(last_value, 5999u);
}

}  // namespace
}  // namespace gaugehost::testing
