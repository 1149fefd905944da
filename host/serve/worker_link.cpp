// The runner's link with its gauge's current worker: starting it and
// telling it what to load, reading each reply within its deadline and its
// limits, and ending it: killed first, waited for with no lock held, then
// reaped, with the cause on the card. The queue of requests and the order
// they run in are serve/gauge_worker.cpp's.
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "serve/gauge_worker.h"
#include "serve/worker_start.h"

namespace gaugehost {

namespace {

std::string seconds(std::chrono::milliseconds limit) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", double(limit.count()) / 1000);
  return text;
}

}  // namespace

// Starts a worker, tells it what to load and waits until it has started;
// when it cannot, the card says why and stays stopped.
void WorkerGauge::start_worker(const std::optional<Carried>& carried, const char* during) {
  try {
    process_ = start_worker_process(program_.path);
    reader_.clear();
    {
      std::lock_guard lock(mutex_);
      pid_ = process_.pid;
      gone_ = false;
      ending_ = closing_ ? Ending::stopping : Ending::none;
      ending_detail_.clear();
      if (closing_) ::kill(pid_, SIGKILL);
    }
    WorkerStart start{.file = file_, .index = index_, .scale = scale_, .load = options_, .carried = carried,
                      .address_space_bytes = limits_.address_space_bytes, .crash_at = program_.crash_at};
    std::vector<std::string> fields = start_fields(start);
    // A worker that is gone at once is noticed by the wait for its start.
    send_all(process_.channel, frame({fields.begin(), fields.end()}));
    await_start();
  } catch (const std::exception& e) {
    if (process_.pid > 0) {
      end_worker(Ending::unreadable, e.what());
      worker_gone(during);
    } else {
      card_.start_failed(e.what(), during);
    }
  }
}

// Waits for the worker's first reply, its gauge's state, and takes the
// first picture, so that the card has one whatever happens next.
void WorkerGauge::await_start() {
  running_ = "start";
  WorkerReply reply;
  Read read = read_reply("", reply);
  if (read == Read::done && reply.reply.status != 200) read = end_worker(Ending::malformed, "its start is no state");
  if (read != Read::done) {
    worker_gone("start");
    return;
  }
  running_.clear();
  card_.take_log(std::move(reply.log));
  card_.take_state(std::move(reply.data));
  {
    std::lock_guard lock(mutex_);
    started_ = true;
  }
  started_changed_.notify_all();
  if (card_.has_picture())
    exchange("picture.png", {.method = "GET", .path = "/api/gauges/" + std::to_string(index_) + "/picture.png",
                             .query = {}, .content_type = "", .body = ""});
}

// Reads the reply to the request `what`, within the answer deadline. A
// reply too late, too big or malformed ends the worker, so that nothing it
// sends later is taken for the answer to another request.
WorkerGauge::Read WorkerGauge::read_reply(const std::string& what, WorkerReply& reply) {
  const Clock::time_point deadline = Clock::now() + limits_.answer;
  for (;;) {
    std::vector<std::string> fields;
    switch (reader_.take(fields)) {
      case FrameReader::Got::frame: {
        std::string why = read_worker_reply(fields, what, reply);
        return why.empty() ? Read::done : end_worker(Ending::malformed, why);
      }
      case FrameReader::Got::too_many_fields:
        return end_worker(Ending::malformed, "more than " + std::to_string(kReplyFrame.fields) + " fields");
      case FrameReader::Got::oversized:
        return end_worker(Ending::oversized);
      case FrameReader::Got::more:
        break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return end_worker(Ending::timed_out);
    pollfd ready{.fd = process_.channel, .events = POLLIN, .revents = 0};
    int polled = ::poll(&ready, 1, int(std::min<long long>(left, 100)));
    if (polled < 0 && errno != EINTR) return end_worker(Ending::unreadable, std::strerror(errno));
    if (polled > 0 && !reader_.read_from(process_.channel)) return Read::failed;  // the worker ended
    if (polled == 0) {
      expire_waiting();
      if (worker_memory::process_bytes(process_.pid).resident > limits_.resident_bytes)
        return end_worker(Ending::over_memory);
    }
  }
}

// Sends one request to the worker and reads its reply.
WorkerGauge::Read WorkerGauge::ask(const std::vector<std::string_view>& fields, const std::string& what,
                                   WorkerReply& reply) {
  if (!send_all(process_.channel, frame(fields))) return Read::failed;  // the worker ended
  return read_reply(what, reply);
}

// Ends the worker for `ending` (unless it is already ending for another
// cause): it is killed now and reaped by worker_gone().
WorkerGauge::Read WorkerGauge::end_worker(Ending ending, const std::string& detail) {
  std::lock_guard lock(mutex_);
  if (ending_ == Ending::none) {
    ending_ = ending;
    ending_detail_ = detail;
  }
  if (pid_ > 0) ::kill(pid_, SIGKILL);
  return Read::failed;
}

// The worker is dead or ending: kills it (a worker that broke the protocol
// may still run), waits for it with no lock held, reaps it and stops the
// card with the real cause. Answers why the server ended it, if it did.
WorkerGauge::Ending WorkerGauge::worker_gone(const std::string& context) {
  const pid_t pid = process_.pid;
  if (pid <= 0) return Ending::none;
  ::kill(pid, SIGKILL);
  const ProcessEnd end = await_end(pid);
  Ending ending;
  std::string detail;
  {
    std::lock_guard lock(mutex_);
    pid_ = -1;
    gone_ = true;
    running_idle_ = true;
    ending = ending_;
    detail = ending_detail_;
    ending_ = Ending::none;
    ending_detail_.clear();
  }
  if (end.known) reap(pid);
  ::close(process_.channel);
  const std::string routine = crash_note::read(process_.note);
  const bool busy = !running_.empty() && routine != kWaitingNote;
  if (process_.note->out_of_memory) ending = Ending::over_memory;
  crash_note::release(process_.note);
  process_ = {};
  reader_.clear();
  running_.clear();
  if (ending == Ending::restart) return ending;

  std::string kind;
  std::string message = ending_message(ending, detail, end, context, busy, routine, kind);
  card_.stop(message, context, kind, busy ? routine : "");
  return Ending::none;
}

std::string WorkerGauge::ending_message(Ending ending, const std::string& detail, const ProcessEnd& end,
                                        const std::string& context, bool busy, const std::string& routine,
                                        std::string& kind) const {
  const std::string doing = busy ? " while running " + routine : " while idle";
  const std::string answering = context == "idle" ? " while idle" : " while answering " + context;
  switch (ending) {
    case Ending::timed_out:
      kind = "timeout";
      return "the gauge did not answer within " + seconds(limits_.answer) + " while running " + routine;
    case Ending::over_memory:
      kind = "memory";
      return "the emulator went over its memory cap (" + std::to_string(limits_.resident_bytes >> 20) +
             " MiB) while running " + routine;
    case Ending::stopping:
      kind = "stopped";
      return "the server stopped" + (busy ? " while the gauge was running " + routine : std::string());
    case Ending::malformed:
      kind = "malformed";
      return "the gauge's worker sent a malformed reply (" + detail + ")" + answering;
    case Ending::oversized:
      kind = "malformed";
      return "the gauge's worker sent an oversized reply (over " + std::to_string(kReplyFrame.bytes >> 20) +
             " MiB)" + answering;
    case Ending::unasked:
      kind = "malformed";
      return "the gauge's worker sent a reply nobody asked for while idle";
    case Ending::unreadable:
      kind = "error";
      return "the server could not read the gauge's worker (" + detail + ")" + answering;
    case Ending::restart:
    case Ending::none:
      break;
  }
  if (!end.known) {
    kind = "error";
    return "the server could not wait for the gauge's worker (" + end.error + ")" + answering;
  }
  if (end.signalled && is_crash(end.number)) {
    kind = "crash";
    return busy ? "the emulator crashed while running " + routine
                : "the gauge's worker crashed (" + signal_name(end.number) + ") while idle";
  }
  if (end.signalled) {
    kind = "killed";
    return "the gauge's worker was killed by " + signal_name(end.number) + doing;
  }
  kind = "exit";
  return "the gauge's worker ended with status " + std::to_string(end.number) + doing;
}

}  // namespace gaugehost
