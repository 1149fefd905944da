// What the server keeps of one gauge across all its workers, so that the
// page reads it at once even while the gauge is busy, and after its worker
// died: the gauge's last state, its whole log (numbered on for the gauge's
// whole life), the last picture the page was sent, and the fault that
// stopped it. Only checked replies (serve/worker_reply.h) come in here.
// Every member takes the card's own lock.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "serve/api.h"
#include "serve/gauge_log.h"

namespace gaugehost {

class GaugeCard {
 public:
  GaugeCard(const std::string& file, size_t index);

  std::string state_text();
  nlohmann::json state();
  bool has_picture();  // the state describes a picture

  // A worker's state, numbered as the card numbers the log, pictures and
  // refreshes over every worker the gauge had.
  void take_state(nlohmann::json state);
  // A worker's entries, with its own numbers (rising, checked): each keeps
  // its place, so a gap where the worker's log dropped entries stays a gap.
  void take_log(std::vector<LogEntry> entries);
  // The picture a worker drew for the state the card holds.
  void take_picture(std::string png);
  // A new worker takes over: its log, pictures and refreshes count on from here.
  void count_on();
  // What a restart carries over from the card: the variables' last values.
  Carried carried(const std::string& why);

  void note(const std::string& context, const std::string& text);
  // The gauge could not start: the card stays stopped, saying why.
  void start_failed(const std::string& message, const std::string& during);
  // The worker is gone: the card stops with the cause, keeping its last
  // picture and its log.
  void stop(const std::string& message, const std::string& context, const std::string& kind,
            const std::string& routine);

  // A read the card answers itself: the state, the log, and the picture
  // when it is the newest; nothing when the gauge must answer.
  std::optional<ApiReply> answer(const std::string& what, const ApiRequest& request);
  // Every request of a gauge whose worker is gone, from what the card keeps.
  ApiReply stopped_reply(const std::string& what, const ApiRequest& request);

 private:
  ApiReply log_reply(const ApiRequest& request);

  const size_t index_;
  std::mutex mutex_;
  nlohmann::json state_;
  GaugeLog log_;
  std::string picture_;           // the last picture sent to the page
  uint64_t picture_version_ = 0;  // its version; 0: none
  // The current worker's numbers to the gauge's.
  uint64_t log_offset_ = 0, picture_offset_ = 0, refresh_offset_ = 0;
  std::string fault_text_;
};

}  // namespace gaugehost
