/*
 * Turns log entries to and from JSON and keeps the newest in a bounded queue. Their numbers run
 * without gaps, so an entry's place in the queue is its number minus the front's.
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
  entries_.push_back(std::move(entry));
  if (entries_.size() > kCapacity) entries_.pop_front();
  return next_ - 1;
}

json GaugeLog::page(uint64_t since, size_t limit) const {
  uint64_t first = entries_.empty() ? next_ : entries_.front().seq;
  json entries = json::array();
  uint64_t seq = std::max(since, first);
  for (; seq < next_ && entries.size() < limit; ++seq) entries.push_back(entry_json(entries_[size_t(seq - first)]));
  // With entries 3 to 5002 kept, since 0 reads from 3 and reports dropped. A since past the end
  // gives no entries and comes back unchanged as next.
  return {{"entries", entries}, {"next", std::max(seq, since)}, {"end", next_}, {"dropped", since < first}};
}

}  // namespace gaugehost
