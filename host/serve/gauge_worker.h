// One gauge in a worker process of its own, so that nothing the module does
// to the emulator (a crash inside it, a loop no budget ends) can take the
// server or another gauge with it.
//
// The worker is forked before the server starts its threads. It loads and
// starts the gauge (LiveGauge), sends the gauge's state, then answers one
// request at a time on a socket pair: the parent relays the page's requests
// for this gauge and the worker's replies (gauge_reply, serve/api.h). The
// parent keeps the gauge's last state (every reply that changes it carries
// it), so the list of gauges and a card's state answer at once even while
// the gauge is busy, and the last picture it relayed.
//
// A request waits at most `queue` for the gauge to finish an earlier one and
// is then refused with 503. A worker that dies stops only its gauge, with
// "the emulator crashed while running <routine>" (the routine from the crash
// note the worker keeps); a worker that does not answer a request (or its
// start) within `answer`, or holds more memory than it may, is killed and
// stops its gauge likewise.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "machine/crash_note.h"
#include "machine/worker_memory.h"
#include "serve/api.h"

namespace gaugehost {

struct GaugeWorkerLimits {
  std::chrono::milliseconds answer{20000};  // a start or a request takes at most this long
  std::chrono::milliseconds queue{5000};    // a request waits at most this long for a busy gauge
  // Requests that may wait for a busy gauge at once; more are answered 503 at
  // once, so a flood aimed at one stuck gauge holds few of the server's threads.
  int max_waiting = 8;
  // Memory, as for the one-gauge commands' worker: the parent ends a worker
  // holding more than `resident_bytes` while it waits for an answer, and the
  // worker may reserve at most `address_space_bytes` beyond what it shares
  // with the parent at the fork.
  uint64_t resident_bytes = worker_memory::resident_cap;
  uint64_t address_space_bytes = worker_memory::address_space_cap;
};

class WorkerGauge : public GaugeService {
 public:
  // Forks the worker, which starts loading the gauge; returns at once.
  WorkerGauge(size_t index, std::string file, const Gauge::Options& options, int scale, GaugeWorkerLimits limits = {});
  ~WorkerGauge() override;  // ends the worker
  WorkerGauge(const WorkerGauge&) = delete;
  WorkerGauge& operator=(const WorkerGauge&) = delete;

  // Waits up to `slice` for the gauge's start; true once it started, or
  // stopped trying (a load error, a fault, a crash, the answer deadline).
  bool wait_started(std::chrono::milliseconds slice);

  std::string state_text() override;
  ApiReply handle(const std::string& what, const ApiRequest& request) override;

  // Ends the worker at once; safe from any thread, again and again.
  void kill();
  pid_t pid() const { return pid_; }

 private:
  enum class Read { done, more, failed };
  Read read_reply(std::chrono::steady_clock::time_point deadline, ApiReply& reply);
  ApiReply exchange(const std::string& what, const ApiRequest& request);
  void take_state(const nlohmann::json& state);
  void check_alive(const std::string& context);
  enum class Cause { died, timed_out, over_memory };
  void worker_gone(const std::string& context, Cause cause);
  ApiReply stopped_reply(const std::string& what, const ApiRequest& request);

  size_t index_;
  std::string file_;
  GaugeWorkerLimits limits_;
  crash_note::Note* note_ = nullptr;
  pid_t pid_ = -1;
  int channel_fd_ = -1;
  std::chrono::steady_clock::time_point start_deadline_;
  std::string inbox_;  // bytes of a reply read so far
  bool over_memory_ = false;  // the parent ended the worker for its memory

  std::timed_mutex channel_;  // one exchange with the worker at a time
  std::mutex mutex_;          // the state and what the parent keeps
  std::atomic<int> waiting_ = 0;  // requests waiting for the channel
  std::atomic<bool> started_ = false;
  std::atomic<bool> gone_ = false;  // the worker is dead and reaped
  nlohmann::json state_;
  std::string picture_;  // the last picture relayed
  uint64_t fault_seq_ = 0;
  std::string fault_text_, fault_context_;
};

}  // namespace gaugehost
