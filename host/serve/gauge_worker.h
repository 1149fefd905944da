// One gauge in a worker process of its own, so that nothing the module does
// to the emulator (a crash inside it, a loop no budget ends) can take the
// server or another gauge with it. This file owns the gauge's requests: the
// queue of those waiting, and the runner, a thread of the gauge's own that
// takes them in turn, starts and ends the worker, sends each request and
// hands back its checked reply. The pieces it uses each do one job:
//  - serve/worker_process.h: the worker as a process (started by executing
//    gaugehost in its worker mode, waited for, reaped);
//  - serve/worker_frame.h: the messages on the channel, bounded in size;
//  - serve/worker_reply.h: a reply's every field checked;
//  - serve/gauge_card.h: what the server keeps (state, log, last picture),
//    so the page reads it at once even while the gauge is busy;
//  - serve/worker_main.h: the worker's own side.
//
// At most `max_waiting` requests wait for the gauge; more are refused at once
// with 503, and one that waits longer than `queue` is refused with 503 then.
//
// The runner keeps a record of the request in flight: its number (the start
// is 0, every later request numbered on), what it asked and for which of the
// gauge's requests, or that the worker is idle. Every reply carries the
// number it answers. A reply that answers another number, bytes left after a
// complete reply, and any byte while nothing is in flight are a reply nobody
// asked for: the worker is ended and its card stopped then and there, so a
// reply never goes to a request it does not answer.
//
// A worker that dies stops only its gauge, and the card keeps its state,
// picture and log with the real cause, worded from that record and, for the
// request in flight, from the crash note the worker keeps (which request it
// took up, which routine of the module ran for it, and whether that had
// returned to the host's code): "the emulator crashed while running
// <routine>", "the gauge's worker crashed (SIGSEGV) in the host after the
// module's <routine> returned", "... while answering click" (taken up, before
// any routine ran), "the gauge's worker was killed by SIGKILL while idle"
// (nothing in flight, or not taken up yet). A worker that does not answer a
// request (or its start) within `answer`, holds more memory than it may, or
// sends a reply that is malformed, oversized or unasked for is killed and
// stops its gauge likewise. A worker is always killed first and reaped
// afterwards, and never waited for under a lock. A restart ends the worker
// (busy or not) and starts a new one from load with the declared variables'
// last values; the log goes on.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "machine/worker_memory.h"
#include "serve/api.h"
#include "serve/gauge_card.h"
#include "serve/worker_frame.h"
#include "serve/worker_process.h"
#include "serve/worker_reply.h"

namespace gaugehost {

struct GaugeWorkerLimits {
  std::chrono::milliseconds answer{20000};  // a start or a request takes at most this long
  std::chrono::milliseconds queue{5000};    // a request waits at most this long for a busy gauge
  // Requests that may wait for a busy gauge at once; more are answered 503 at
  // once, so a flood aimed at one stuck gauge cannot pile up.
  size_t max_waiting = 8;
  // Memory, as for the one-gauge commands' worker: the server ends a worker
  // holding more than `resident_bytes` while it waits for an answer, and the
  // worker may reserve at most `address_space_bytes` beyond what it holds
  // when it starts.
  uint64_t resident_bytes = worker_memory::resident_cap;
  uint64_t address_space_bytes = worker_memory::address_space_cap;
};

// The program a worker runs.
struct WorkerProgram {
  std::string path;      // runs as `PATH gauge-worker`; "": this program, which is gaugehost in the server
  std::string crash_at;  // test aid: the worker dies of SIGSEGV about to call this routine
  // Test aid: the worker dies of SIGSEGV in the host's code just after this routine returned.
  std::string crash_after{};
};

class WorkerGauge : public GaugeService {
 public:
  // Starts the runner, which starts the worker; returns at once.
  WorkerGauge(size_t index, std::string file, const Gauge::Options& options, int scale, GaugeWorkerLimits limits = {},
              WorkerProgram program = {});
  ~WorkerGauge() override;  // ends the worker; requests still waiting get 503
  WorkerGauge(const WorkerGauge&) = delete;
  WorkerGauge& operator=(const WorkerGauge&) = delete;

  // Waits up to `slice` for the gauge's start; true once it started, or
  // stopped trying (a load error, a fault, a crash, the answer deadline).
  bool wait_started(std::chrono::milliseconds slice);
  // Waits up to `slice` for the gauge to stop (its worker gone, the card
  // saying why); true once it did.
  bool wait_stopped(std::chrono::milliseconds slice);

  std::string state_text() override;
  void submit(const std::string& what, const ApiRequest& request, ReplyTo reply) override;
  ApiReply handle(const std::string& what, const ApiRequest& request) override;

  // Starts the module again from load, ahead of every waiting request; a
  // worker busy with a request is ended at once. `why` heads the log entry.
  void restart(const std::string& why, ReplyTo reply = nullptr);
  // As the server stops, before kill(): a worker idle now or within
  // `idle_within` unloads its module as the host does when it closes, and
  // this waits up to `limit` for that; a fault there stops the card like any
  // other. A worker still busy then (stuck in its gauge), or stopped, is
  // left as it is.
  void unload(std::chrono::milliseconds idle_within, std::chrono::milliseconds limit);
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
  // The request the worker is answering, as the server asked it.
  struct Asked {
    uint64_t number = 0;  // 0: the start
    std::string what;     // "" (the state), "picture.png", an action
    std::string context;  // the gauge's request it serves: "start", "click" (a click's state after a fault too)
  };
  // Why the server ended a worker itself.
  enum class Ending { none, timed_out, over_memory, restart, stopping, malformed, oversized, unasked, unreadable };
  enum class Read { done, failed };

  void run();  // the runner's life
  ApiReply run_job(Job& job);
  void start_worker(const std::optional<Carried>& carried, const char* during);
  void await_start();
  Read read_reply(WorkerReply& reply);
  Read ask(std::vector<std::string_view> fields, const std::string& what, const std::string& context,
           WorkerReply& reply);
  ApiReply exchange(const std::string& what, const ApiRequest& request);
  ApiReply serve(Job& job);
  ApiReply do_restart(Job& job);
  void expire_waiting();
  std::optional<Job> next_job();
  Read end_worker(Ending ending, const std::string& detail = "");
  Ending worker_gone(const std::string& context);
  void stopped();  // the card stopped: wakes wait_stopped()
  std::string doing(const crash_note::Note* note, bool died, std::string& routine) const;
  std::string ending_message(Ending ending, const std::string& detail, const ProcessEnd& end,
                             const std::string& context, const std::string& doing, const std::string& routine,
                             std::string& kind) const;
  std::optional<ApiReply> answer_here(const std::string& what, const ApiRequest& request);
  void wake();

  const size_t index_;
  const std::string file_;
  const Gauge::Options options_;
  const int scale_;
  const GaugeWorkerLimits limits_;
  const WorkerProgram program_;
  GaugeCard card_;

  // The runner's own: the worker, its channel, what it is doing.
  WorkerProcess process_;
  FrameReader reader_{kReplyFrame};
  std::optional<Asked> in_flight_;  // nothing while the worker is idle
  uint64_t asked_ = 0;              // the number of the last request sent to the worker
  uint64_t log_next_ = 0;           // the worker's number for its next log entry, at least
  int wake_fd_ = -1;  // an eventfd: a job came or the gauge is going away
  std::thread runner_;

  std::mutex mutex_;  // everything below
  std::condition_variable started_changed_, stopped_changed_;
  pid_t pid_ = -1;  // the worker's until it is reaped, so kill() never reaches another process
  Ending ending_ = Ending::none;
  std::string ending_detail_;  // what was wrong with a malformed reply, or when an unasked one came
  bool started_ = false, gone_ = true, closing_ = false;
  bool stopped_ = false;      // the card is stopped with the cause
  bool restarting_ = false;   // a restart is queued or running: requests wait for it
  bool running_idle_ = true;  // the runner is not in an exchange with the worker
  std::deque<Job> jobs_;
};

}  // namespace gaugehost
