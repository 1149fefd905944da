// One gauge in a worker process of its own, so that nothing the module does
// to the emulator (a crash inside it, a loop no budget ends) can take the
// server or another gauge with it.
//
// The worker loads and starts the gauge (LiveGauge) and answers one request
// at a time on a socket pair. In the server, a thread of this gauge's own
// (the runner) takes the requests that need the gauge in turn, sends them to
// the worker and hands the replies back. The server keeps what the page
// reads most, so it answers without waiting for the gauge:
//  - the gauge's last state (every reply that changes it carries it);
//  - the whole log: every reply carries the worker's new entries, and the
//    server numbers them on for the gauge's whole life;
//  - the last picture the page was sent.
//
// At most `max_waiting` requests wait for the gauge; more are refused at once
// with 503, and one that waits longer than `queue` is refused with 503 then.
// A worker that dies stops only its gauge, and the card keeps its state,
// picture and log with the real cause: "the emulator crashed while running
// <routine>" (the routine from the crash note the worker keeps) for a crash
// in module or host code, "the gauge's worker was killed by SIGKILL while
// idle" for a signal from outside. A worker that does not answer a request
// (or its start) within `answer`, or holds more memory than it may, is
// killed and stops its gauge likewise. A restart ends the worker (busy or
// not) and starts a new one from load with the declared variables' last
// values; the log goes on.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "machine/crash_note.h"
#include "machine/worker_memory.h"
#include "serve/api.h"
#include "serve/gauge_log.h"

namespace gaugehost {

struct GaugeWorkerLimits {
  std::chrono::milliseconds answer{20000};  // a start or a request takes at most this long
  std::chrono::milliseconds queue{5000};    // a request waits at most this long for a busy gauge
  // Requests that may wait for a busy gauge at once; more are answered 503 at
  // once, so a flood aimed at one stuck gauge cannot pile up.
  size_t max_waiting = 8;
  // Memory, as for the one-gauge commands' worker: the server ends a worker
  // holding more than `resident_bytes` while it waits for an answer, and the
  // worker may reserve at most `address_space_bytes` beyond what it shares
  // with the server at the fork.
  uint64_t resident_bytes = worker_memory::resident_cap;
  uint64_t address_space_bytes = worker_memory::address_space_cap;
};

class WorkerGauge : public GaugeService {
 public:
  // Starts the runner, which forks the worker; returns at once.
  WorkerGauge(size_t index, std::string file, const Gauge::Options& options, int scale, GaugeWorkerLimits limits = {});
  ~WorkerGauge() override;  // ends the worker; requests still waiting get 503
  WorkerGauge(const WorkerGauge&) = delete;
  WorkerGauge& operator=(const WorkerGauge&) = delete;

  // Waits up to `slice` for the gauge's start; true once it started, or
  // stopped trying (a load error, a fault, a crash, the answer deadline).
  bool wait_started(std::chrono::milliseconds slice);

  std::string state_text() override;
  void submit(const std::string& what, const ApiRequest& request, ReplyTo reply) override;
  ApiReply handle(const std::string& what, const ApiRequest& request) override;

  // Starts the module again from load, ahead of every waiting request; a
  // worker busy with a request is ended at once. `why` heads the log entry.
  void restart(const std::string& why, ReplyTo reply = nullptr);
  // Ends the worker at once, as the server does when it stops; safe from any
  // thread, again and again.
  void kill();
  pid_t pid();  // the current worker's, -1 when there is none

 private:
  using Clock = std::chrono::steady_clock;
  struct Job {
    std::string what;
    ApiRequest request;
    ReplyTo reply;
    Clock::time_point deadline;
    std::string why;  // a restart's
  };
  // Why the server ended a worker itself.
  enum class Ending { none, timed_out, over_memory, restart, stopping };
  enum class Read { done, more, failed };

  void run();  // the runner's life
  void spawn(const std::optional<Carried>& carried);
  void await_start();
  void start_worker(const std::optional<Carried>& carried, const char* during);
  Read read_reply(Clock::time_point deadline, ApiReply& reply, std::string& log_batch);
  ApiReply exchange(const std::string& what, const ApiRequest& request);
  Read ask(const std::vector<std::string_view>& fields, ApiReply& reply, std::string& batch);
  void serve(Job& job);
  void do_restart(Job& job);
  void expire_waiting();
  std::optional<Job> next_job();
  void take_state(nlohmann::json state);
  void take_log(const std::string& batch);
  Ending worker_gone(const std::string& context);
  std::optional<ApiReply> answer_here(const std::string& what, const ApiRequest& request);
  ApiReply stopped_reply(const std::string& what, const ApiRequest& request);
  void wake();

  const size_t index_;
  const std::string file_;
  const Gauge::Options options_;
  const int scale_;
  const GaugeWorkerLimits limits_;

  // The runner's own: the worker, its channel, what it is doing.
  crash_note::Note* note_ = nullptr;
  int channel_fd_ = -1;
  std::string inbox_;   // bytes of a reply read so far
  std::string running_;  // the request being run ("" while idle), for a death's cause
  uint64_t log_offset_ = 0, picture_offset_ = 0, refresh_offset_ = 0;  // the worker's numbers to the gauge's
  int wake_fd_ = -1;  // an eventfd: a job came or the gauge is going away
  std::thread runner_;

  std::mutex mutex_;  // everything below
  std::condition_variable started_changed_;
  pid_t pid_ = -1;
  Ending ending_ = Ending::none;
  bool started_ = false, gone_ = true, closing_ = false;
  bool restarting_ = false;   // a restart is queued or running: requests wait for it
  bool running_idle_ = true;  // the runner is not in an exchange with the worker
  std::deque<Job> jobs_;
  nlohmann::json state_;
  GaugeLog log_;
  std::string picture_;  // the last picture sent to the page
  uint64_t picture_version_ = 0;  // its version; 0: none
  std::string fault_text_;
};

}  // namespace gaugehost
