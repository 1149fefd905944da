// A gauge's log on the live page: numbered entries, the newest kept. The
// gauge keeps one where it runs; the server keeps its own copy of each
// worker's, fed with every reply, so that the log answers at once while the
// gauge is busy and outlives a worker that dies or is restarted.
#pragma once

#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace gaugehost {

struct LogEntry {
  uint64_t seq = 0;      // numbered from 0 for the gauge's whole life, restarts included
  std::string kind;      // "action" (what the page asked), "call", "event", "note", "warning", "fault"
  std::string context;   // what caused it: "start", "restart", "click", "variables", "refresh", "auto-refresh", "idle"
  std::string text;      // one line, identifiers by name: send_event(EVENT_TRANSPONDER_SET, 0x1234)
  std::string event;     // kind "event": the event's name
  std::optional<uint32_t> value;  // kind "event" from send_event: the value sent
};

nlohmann::json entry_json(const LogEntry& entry);
LogEntry entry_from_json(const nlohmann::json& entry);  // throws nlohmann::json::exception on a malformed one

class GaugeLog {
 public:
  static constexpr size_t kCapacity = 5000;  // older entries are dropped

  // Appends an entry numbered end(); answers its number.
  uint64_t add(LogEntry entry);
  uint64_t end() const { return next_; }
  // Entries numbered `since` and later, at most `limit`:
  // {"entries", "next", "end", "dropped"} ("dropped": some asked for are gone).
  nlohmann::json page(uint64_t since, size_t limit) const;

 private:
  std::deque<LogEntry> entries_;
  uint64_t next_ = 0;
};

}  // namespace gaugehost
