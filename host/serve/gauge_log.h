// A gauge's log on the live page: numbered entries, the newest kept. The
// gauge keeps one where it runs; the server keeps its own copy of each
// worker's, fed with every reply, so that the log answers at once while the
// gauge is busy and outlives a worker that dies or is restarted.
//
// An entry dropped keeps its number: the numbers go on with a gap where it
// was, in this log and in every copy of it, and a page of the log says how
// many of the numbers it spans have no entry any more. The newest action's
// own entry is kept while older entries of that action are dropped, so an
// action that logs more than the log holds still shows what caused it.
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
  static constexpr size_t kCapacity = 5000;  // entries kept at most; older ones are dropped

  // Appends an entry numbered end(); answers its number.
  uint64_t add(LogEntry entry);
  // The next entry is numbered `seq` when that is above end(): the numbers
  // between stay without entries, as those another log dropped.
  void skip_to(uint64_t seq);
  uint64_t end() const { return next_; }
  // Entries numbered `since` and later, at most `limit`: {"entries", "next",
  // "end", "dropped", "dropped_count"}; "next" is the number to ask from for
  // the rest, and "dropped_count" how many numbers from `since` up to "next"
  // have no entry ("dropped": some).
  nlohmann::json page(uint64_t since, size_t limit) const;

 private:
  std::deque<LogEntry> entries_;  // by number, with gaps where entries were dropped
  uint64_t next_ = 0;
  std::optional<uint64_t> newest_action_;  // the number of the newest "action" entry
};

}  // namespace gaugehost
