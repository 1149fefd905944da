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
  card_.count_on();
  try {
    process_ = start_worker_process(program_.path);
    reader_.clear();
    asked_ = 0;
    log_next_ = 0;
    {
      std::lock_guard lock(mutex_);
      pid_ = process_.pid;
      gone_ = false;
      stopped_ = false;
      ending_ = closing_ ? Ending::stopping : Ending::none;
      ending_detail_.clear();
      if (closing_) ::kill(pid_, SIGKILL);
    }
    WorkerStart start{.file = file_, .index = index_, .scale = scale_, .load = options_, .carried = carried,
                      .address_space_bytes = limits_.address_space_bytes, .crash_at = program_.crash_at,
                      .crash_after = program_.crash_after};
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
      stopped();
    }
  }
}

// Waits for the worker's first reply, its gauge's state, and takes the
// first picture, so that the card has one whatever happens next. The gauge
// counts as started (wait_started) once the picture is in, as after a
// restart: a stop that comes then finds the worker idle and unloads it.
void WorkerGauge::await_start() {
  in_flight_ = Asked{.number = 0, .what = "", .context = "start"};
  WorkerReply reply;
  Read read = read_reply(reply);
  if (read == Read::done && reply.reply.status != 200) read = end_worker(Ending::malformed, "its start is no state");
  if (read != Read::done) {
    worker_gone("start");
    return;
  }
  card_.take_log(std::move(reply.log));
  card_.take_state(std::move(reply.data));
  if (card_.has_picture())
    exchange("picture.png", {.method = "GET", .path = "/api/gauges/" + std::to_string(index_) + "/picture.png",
                             .query = {}, .content_type = "", .body = ""});
}

// Reads the reply to the request in flight, within the answer deadline. A
// reply too late, too big, malformed or not the one asked for ends the
// worker, and so do bytes after it: nothing it sends later is taken for the
// answer to another request.
WorkerGauge::Read WorkerGauge::read_reply(WorkerReply& reply) {
  const Asked asked = *in_flight_;
  const Clock::time_point deadline = Clock::now() + limits_.answer;
  for (;;) {
    std::vector<std::string> fields;
    switch (reader_.take(fields)) {
      case FrameReader::Got::frame: {
        if (fields.empty() || fields.front() != std::to_string(asked.number))
          return end_worker(Ending::unasked, "while answering " + asked.context);
        fields.erase(fields.begin());
        std::string why = read_worker_reply(fields, asked.what, log_next_, reply);
        if (!why.empty()) return end_worker(Ending::malformed, why);
        if (!reply.log.empty()) log_next_ = reply.log.back().seq + 1;
        in_flight_.reset();
        if (reader_.empty()) return Read::done;
        // What the reply logged happened: the card keeps it up to the fault.
        card_.take_log(std::move(reply.log));
        return end_worker(Ending::unasked, "after answering " + asked.context);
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

// Sends one request to the worker, numbered on, and reads its reply.
WorkerGauge::Read WorkerGauge::ask(std::vector<std::string_view> fields, const std::string& what,
                                   const std::string& context, WorkerReply& reply) {
  in_flight_ = Asked{.number = ++asked_, .what = what, .context = context};
  const std::string number = std::to_string(asked_);
  fields.insert(fields.begin(), number);
  if (!send_all(process_.channel, frame(fields))) return Read::failed;  // the worker ended
  return read_reply(reply);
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
  if (process_.note->out_of_memory) ending = Ending::over_memory;
  std::string routine;
  const std::string doing = this->doing(process_.note, ending == Ending::none, routine);
  crash_note::release(process_.note);
  process_ = {};
  reader_.clear();
  in_flight_.reset();
  if (ending == Ending::restart) return ending;

  std::string kind;
  std::string message = ending_message(ending, detail, end, context, doing, routine, kind);
  card_.stop(message, context, kind, routine);
  stopped();
  return Ending::none;
}

void WorkerGauge::stopped() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stopped_changed_.notify_all();
}

// What the worker was doing as it ended, from the record of the request in
// flight and the worker's crash note:
//   " while idle"                nothing in flight
//   " while answering click"     taken up, no routine of it ran yet
//   " while running handler of area 2"   (then `routine` names it)
//   " in the host after the module's handler of area 2 returned" (or "faulted")
// A note of an earlier request means the worker had not taken this one up:
// a worker that died then (`died`: not ended by the server) was idle as far
// as it knew; one the server ended had left the request unanswered.
std::string WorkerGauge::doing(const crash_note::Note* note, bool died, std::string& routine) const {
  routine.clear();
  if (!in_flight_) return " while idle";
  const std::string answering = " while answering " + in_flight_->context;
  if (crash_note::request(note) != in_flight_->number) return died ? " while idle" : answering;
  // The start's note before its first routine reads as the module's loading.
  if (in_flight_->number != 0 && note->routine[0] == '\0') return answering;
  const std::string noted = crash_note::read(note);
  switch (crash_note::side(note)) {
    case crash_note::Side::module:
      routine = noted;
      return " while running " + noted;
    case crash_note::Side::after_return:
      return " in the host after the module's " + noted + " returned";
    case crash_note::Side::after_fault:
      return " in the host after the module's " + noted + " faulted";
  }
  return answering;
}

std::string WorkerGauge::ending_message(Ending ending, const std::string& detail, const ProcessEnd& end,
                                        const std::string& context, const std::string& doing,
                                        const std::string& routine, std::string& kind) const {
  const std::string answering = context == "idle" ? " while idle" : " while answering " + context;
  switch (ending) {
    case Ending::timed_out:
      kind = "timeout";
      return "the gauge did not answer within " + seconds(limits_.answer) + doing;
    case Ending::over_memory:
      kind = "memory";
      return "the emulator went over its memory cap (" + std::to_string(limits_.resident_bytes >> 20) + " MiB)" +
             doing;
    case Ending::stopping:
      kind = "stopped";
      return "the server stopped" + (routine.empty() ? std::string() : " while the gauge was running " + routine);
    case Ending::malformed:
      kind = "malformed";
      return "the gauge's worker sent a malformed reply (" + detail + ")" + answering;
    case Ending::oversized:
      kind = "malformed";
      return "the gauge's worker sent an oversized reply (over " + std::to_string(kReplyFrame.bytes >> 20) +
             " MiB)" + answering;
    case Ending::unasked:
      kind = "malformed";
      return "the gauge's worker sent a reply nobody asked for " + detail;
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
    return routine.empty() ? "the gauge's worker crashed (" + signal_name(end.number) + ")" + doing
                           : "the emulator crashed while running " + routine;
  }
  if (end.signalled) {
    kind = "killed";
    return "the gauge's worker was killed by " + signal_name(end.number) + doing;
  }
  kind = "exit";
  return "the gauge's worker ended with status " + std::to_string(end.number) + doing;
}

}  // namespace gaugehost
