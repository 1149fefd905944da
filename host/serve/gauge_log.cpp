/*
 * Stores log entries in rising number order and serves them in pages. add() numbers from next_,
 * skip_to() moves it forward only, and page() relies on the order to search and counts the numbers
 * without an entry.
 */
#include "serve/gauge_log.h"

#include <algorithm>

namespace gaugehost {

using nlohmann::json;

json entry_json(const LogEntry& e) {
  json out = {{"seq", e.seq}, {"kind", e.kind}, {"context", e.context}, {"text", e.text}};
  if (!e.event.empty()) out["event"] = e.event;
  if (e.value) out["value"] = *e.value;
  return out;
}

LogEntry entry_from_json(const json& in) {
  LogEntry e;
  e.seq = in.at("seq").get<uint64_t>();
  e.kind = in.at("kind").get<std::string>();
  e.context = in.at("context").get<std::string>();
  e.text = in.at("text").get<std::string>();
  if (in.contains("event")) e.event = in["event"].get<std::string>();
  if (in.contains("value")) e.value = in["value"].get<uint32_t>();
  return e;
}

uint64_t GaugeLog::add(LogEntry entry) {
  entry.seq = next_++;
  if (entry.kind == "action") newest_action_ = entry.seq;
  entries_.push_back(std::move(entry));
  if (entries_.size() > kCapacity) {
    // The oldest goes, unless it is the newest action's: then the one after it.
    if (entries_.front().seq == newest_action_) entries_.erase(entries_.begin() + 1);
    else entries_.pop_front();
  }
  return next_ - 1;
}

void GaugeLog::skip_to(uint64_t seq) { next_ = std::max(next_, seq); }

json GaugeLog::page(uint64_t since, size_t limit) const {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), since,
                             [](const LogEntry& entry, uint64_t seq) { return entry.seq < seq; });
  json entries = json::array();
  uint64_t next = since;
  for (; at != entries_.end() && entries.size() < limit; ++at) {
    entries.push_back(entry_json(*at));
    next = at->seq + 1;
  }
  // Counts a gap after the last entry too; the max keeps a `since` of 20 with the end at 15 from
  // wrapping the subtraction below.
  if (at == entries_.end()) next = std::max(next_, since);
  // From 10, with entries 10 and 13 read, next is 14 and 14 - 10 - 2 = 2 are missing.
  const uint64_t dropped = next - since - entries.size();
  return {{"entries", entries}, {"next", next}, {"end", next_}, {"dropped", dropped > 0}, {"dropped_count", dropped}};
}

}  // namespace gaugehost
