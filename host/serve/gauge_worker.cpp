// The gauge's requests: the queue of those waiting, which ones the card
// answers at once, and the runner's loop that takes the others in turn to
// the worker (through serve/worker_link.cpp) and hands back the replies.
#include "serve/gauge_worker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <future>


namespace gaugehost {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::milliseconds kPollRetry{50};  // after a wait for the worker that failed

std::string context_of(const std::string& what) { return is_action(what) ? what : what.empty() ? "state" : what; }

}  // namespace

WorkerGauge::WorkerGauge(size_t index, std::string file, const Gauge::Options& options, int scale,
                         GaugeWorkerLimits limits, WorkerProgram program)
    : index_(index),
      file_(std::move(file)),
      options_(options),
      scale_(scale),
      limits_(limits),
      program_(std::move(program)),
      card_(file_, index) {
  // Non-blocking, so the read in next_job() cannot hang the runner; close-on-exec, so a worker
  // started by exec does not inherit it.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::runtime_error(std::string("cannot make a gauge's wake-up: ") + std::strerror(errno));
  runner_ = std::thread([this] { run(); });
}

// The order matters. The kill breaks off a reply the runner may be waiting for, the wake ends a
// poll that has no timeout, and only after the join is the queue read without the lock. Callers
// still blocked in handle() are answered there; a restart may have no reply to call.
WorkerGauge::~WorkerGauge() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    if (pid_ > 0) {
      ending_ = Ending::stopping;
      ::kill(pid_, SIGKILL);
    }
  }
  wake();
  runner_.join();
  for (Job& job : jobs_)
    if (job.reply) job.reply(busy_reply("the server is stopping"));
  ::close(wake_fd_);
}

// Several wakes add up in the eventfd's counter and one read clears them all. Nothing is lost by
// that, because next_job() looks at the queue itself.
void WorkerGauge::wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

void WorkerGauge::unload(std::chrono::milliseconds idle_within, std::chrono::milliseconds limit) {
  const auto busy_until = Clock::now() + idle_within;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (pid_ <= 0 || gone_ || restarting_) return;
      if (running_idle_ && jobs_.empty()) break;
    }
    if (Clock::now() >= busy_until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Shared with the callback, which may run after wait_for() has given up and this method has
  // returned. Any reply ends the wait, a refusal too.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> unloaded = done->get_future();
  const ApiRequest request{.method = "POST", .path = "", .query = {}, .content_type = "application/json", .body = "{}"};
  submit(kUnloadRequest, request, [done](ApiReply) { done->set_value(); });
  unloaded.wait_for(limit);
}

void WorkerGauge::kill() {
  std::lock_guard lock(mutex_);
  if (pid_ <= 0) return;
  if (ending_ == Ending::none) ending_ = Ending::stopping;
  ::kill(pid_, SIGKILL);
}

pid_t WorkerGauge::pid() {
  std::lock_guard lock(mutex_);
  return pid_;
}

bool WorkerGauge::wait_started(std::chrono::milliseconds slice) {
  std::unique_lock lock(mutex_);
  return started_changed_.wait_for(lock, slice, [this] { return started_; });
}

bool WorkerGauge::wait_stopped(std::chrono::milliseconds slice) {
  std::unique_lock lock(mutex_);
  return stopped_changed_.wait_for(lock, slice, [this] { return stopped_; });
}

void WorkerGauge::run() {
  start_worker(std::nullopt, "start");
  {
    std::lock_guard lock(mutex_);
    // Set after a failed start too, or wait_started() would run out its time and answer_here()
    // would queue even a request for the state.
    started_ = true;  // or stopped trying
  }
  started_changed_.notify_all();
  while (std::optional<Job> job = next_job()) {
    ApiReply reply = run_job(*job);
    if (job->reply) job->reply(std::move(reply));
  }
  if (pid() > 0) worker_gone("stop");
}

// One job's reply. Whatever a worker sends is checked and ends only that
// worker; what is caught here is the server itself failing (out of memory,
// say), which stops the gauge and not the server.
ApiReply WorkerGauge::run_job(Job& job) {
  try {
    return job.why.empty() ? serve(job) : do_restart(job);
  } catch (const std::exception& e) {
    // The exchange may have broken off halfway, so the worker is not used again: a late reply
    // would meet the next request.
    if (pid() > 0) {
      end_worker(Ending::unreadable, e.what());
      worker_gone(job.why.empty() ? context_of(job.what) : "restart");
    }
    return json_reply({{"error", std::string("the server failed while serving the gauge: ") + e.what()}}, 500);
  }
}

// The next request to run, once there is one; nothing when the gauge is
// going away. While it waits, it notices a worker that died idle.
std::optional<WorkerGauge::Job> WorkerGauge::next_job() {
  // Each round first refuses what waited too long, then takes a job or waits. With a job waiting
  // and the worker's channel readable, the job stays queued: the poll below returns at once, the
  // worker's end is dealt with, and a later round takes the job.
  for (;;) {
    expire_waiting();
    bool alive, waiting;
    {
      std::lock_guard lock(mutex_);
      if (closing_) return std::nullopt;
      alive = !gone_;
      waiting = !jobs_.empty();
    }
    // A death while idle is noticed before the next request goes to the
    // worker, so it is told as what it was.
    pollfd ready[2] = {{.fd = wake_fd_, .events = POLLIN, .revents = 0},
                       {.fd = process_.channel, .events = POLLIN, .revents = 0}};
    if (waiting && !(alive && ::poll(&ready[1], 1, 0) > 0)) {
      std::lock_guard lock(mutex_);
      if (!jobs_.empty()) {
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        return job;
      }
    }
    // Once the worker is gone only the wake-up is polled. A waiting job gives a timeout of 0;
    // otherwise the runner sleeps until one of the descriptors is ready.
    int polled = ::poll(ready, alive ? 2 : 1, waiting ? 0 : -1);
    if (polled < 0) {
      // Try again: the gauge waits, the server goes on.
      if (errno != EINTR) std::this_thread::sleep_for(kPollRetry);
      continue;
    }
    if (ready[0].revents) {
      uint64_t count;
      [[maybe_unused]] ssize_t got = ::read(wake_fd_, &count, sizeof count);
    }
    // An idle worker says nothing: readable means it died, or sent what
    // nobody asked for.
    if (alive && ready[1].revents) {
      // Bytes read mean the worker spoke unasked and has to be ended first; without them it died
      // by itself. Either way worker_gone() follows.
      if (reader_.read_from(process_.channel)) end_worker(Ending::unasked, "while idle");
      worker_gone("idle");
    }
  }
}

// Restarts do not expire, so their deadline is not looked at. The replies are called after the
// lock is released, because a callback that came back to this gauge would block on mutex_.
void WorkerGauge::expire_waiting() {
  std::vector<Job> expired;
  {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (it->why.empty() && it->deadline <= now) {
        expired.push_back(std::move(*it));
        it = jobs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Job& job : expired) job.reply(busy_reply("the gauge is still busy with an earlier request; try again"));
}

std::string WorkerGauge::state_text() {
  wait_started(limits_.answer);
  return card_.state_text();
}

// What the server answers from what the card keeps, without the gauge.
std::optional<ApiReply> WorkerGauge::answer_here(const std::string& what, const ApiRequest& request) {
  bool started, restarting, gone;
  {
    std::lock_guard lock(mutex_);
    started = started_;
    restarting = restarting_;
    gone = gone_;
  }
  if (!started) return std::nullopt;
  if (is_get(request) && (what.empty() || what == "log")) return card_.answer(what, request);
  // Tested before gone: between the old worker's end and the new one's start the gauge may count
  // as gone, and requests would be told it stopped instead of waiting.
  if (restarting) return std::nullopt;
  if (gone) return card_.stopped_reply(what, request);
  if (what == "picture.png") return card_.answer(what, request);
  return std::nullopt;
}

void WorkerGauge::submit(const std::string& what, const ApiRequest& request, ReplyTo reply) {
  if (what == "restart") {
    if (request.method != "POST") return reply(json_reply({{"error", request.path + " answers POST only"}}, 405));
    return restart("restart", std::move(reply));
  }
  if (std::optional<ApiReply> here = answer_here(what, request)) return reply(std::move(*here));
  {
    std::lock_guard lock(mutex_);
    // The running request has left the queue and does not count: with a limit of 8, one may run
    // while eight wait, and the next is refused.
    if (jobs_.size() < limits_.max_waiting) {
      jobs_.push_back({what, request, std::move(reply), Clock::now() + limits_.queue, ""});
      reply = nullptr;
    }
  }
  if (reply) return reply(busy_reply("too many requests are waiting for the busy gauge; try again"));
  wake();
}

// Blocks until the reply comes, so the reference to the local promise stays valid. Called from a
// reply callback on the runner's thread, it would wait for itself once the request is queued.
ApiReply WorkerGauge::handle(const std::string& what, const ApiRequest& request) {
  std::promise<ApiReply> answer;
  submit(what, request, [&answer](ApiReply reply) { answer.set_value(std::move(reply)); });
  return answer.get_future().get();
}

// The why must not be empty, or run_job() would take the job for an ordinary request. A restart
// goes to the front and is not held to max_waiting. Only a busy worker is killed here; an idle one
// is left to do_restart().
void WorkerGauge::restart(const std::string& why, ReplyTo reply) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_front({"restart", {}, std::move(reply), Clock::now(), why});
    restarting_ = true;
    if (pid_ > 0 && !running_idle_) {
      ending_ = Ending::restart;
      ::kill(pid_, SIGKILL);
    }
  }
  wake();
}

ApiReply WorkerGauge::serve(Job& job) {
  if (job.deadline <= Clock::now()) return busy_reply("the gauge is still busy with an earlier request; try again");
  bool gone;
  {
    std::lock_guard lock(mutex_);
    gone = gone_;
  }
  return gone ? card_.stopped_reply(job.what, job.request) : exchange(job.what, job.request);
}

// One request to the worker and its reply.
ApiReply WorkerGauge::exchange(const std::string& what, const ApiRequest& request) {
  const std::string context = context_of(what);
  // Five fixed fields, then a key and a value for each query parameter: two parameters make nine
  // fields. The views point into what and request, which must outlive the call.
  std::vector<std::string_view> fields = {request.method, what, request.path, request.content_type, request.body};
  for (const auto& [key, value] : request.query) {
    fields.push_back(key);
    fields.push_back(value);
  }
  {
    std::lock_guard lock(mutex_);
    running_idle_ = false;
  }
  WorkerReply got;
  if (ask(fields, what, context, got) != Read::done) {
    if (worker_gone(context) == Ending::restart)
      return json_reply({{"error", "the gauge was restarted before it answered this request"}}, 409);
    return card_.stopped_reply(what, request);
  }
  {
    std::lock_guard lock(mutex_);
    running_idle_ = true;
  }
  card_.take_log(std::move(got.log));
  ApiReply& reply = got.reply;
  if (what == "picture.png" && reply.status == 200) card_.take_picture(reply.body);
  if ((is_action(what) || what == kUnloadRequest) && reply.status == 200) {
    json& result = got.data;
    // The card takes the new state, then its own version goes into the reply, so the client and
    // the card tell the same.
    card_.take_state(std::move(result["gauge"]));
    result["gauge"] = card_.state();
    reply.body = result.dump();
  } else if (is_action(what) && reply.status == 409) {
    // A fault stopped the gauge: its state changed.
    WorkerReply state;
    if (ask({"GET", "", request.path, "", ""}, "", context, state) != Read::done) {
      worker_gone(context);
      return reply;
    }
    card_.take_log(std::move(state.log));
    if (state.reply.status == 200) card_.take_state(std::move(state.data));
  }
  return reply;
}

ApiReply WorkerGauge::do_restart(Job& job) {
  // Taken from the card, not the worker, so a crashed or stuck gauge can be restarted with its
  // values too.
  Carried carried = card_.carried(job.why);
  bool alive;
  {
    std::lock_guard lock(mutex_);
    alive = pid_ > 0;
    if (alive) {
      ending_ = Ending::restart;
      ::kill(pid_, SIGKILL);
    }
  }
  if (alive) worker_gone("restart");
  if (alive) card_.note("restart", "the gauge's worker was ended for the restart");
  start_worker(carried, "restart");
  {
    std::lock_guard lock(mutex_);
    started_ = true;
    // This restart has left the queue already; another may have come meanwhile, and then requests
    // go on waiting for that one.
    restarting_ = std::any_of(jobs_.begin(), jobs_.end(), [](const Job& j) { return !j.why.empty(); });
  }
  started_changed_.notify_all();
  return json_reply({{"gauge", card_.state()}});
}

}  // namespace gaugehost
