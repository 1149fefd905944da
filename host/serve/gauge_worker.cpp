#include "serve/gauge_worker.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <vector>

#include "serve/live_gauge.h"

namespace gaugehost {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Messages between the parent and a worker: a count, then that many fields,
// each a length and its bytes (lengths and count as 4 bytes, host order).
// Request: method, what, path, content type, body, then query keys and values
// in turn. Reply: status, content type, body.
constexpr size_t kMaxField = size_t(1) << 30;  // a reply's picture at the largest scale fits

void put_word(std::string& out, uint32_t word) { out.append(reinterpret_cast<const char*>(&word), 4); }

std::string frame(const std::vector<std::string_view>& fields) {
  std::string out;
  put_word(out, uint32_t(fields.size()));
  for (std::string_view field : fields) {
    put_word(out, uint32_t(field.size()));
    out.append(field);
  }
  return out;
}

// Takes one whole message off the front of `inbox`; nothing while it is
// incomplete. Throws std::runtime_error when the bytes are no message.
std::optional<std::vector<std::string>> take_frame(std::string& inbox) {
  size_t at = 0;
  auto word = [&](uint32_t& value) {
    if (inbox.size() - at < 4) return false;
    std::memcpy(&value, inbox.data() + at, 4);
    at += 4;
    return true;
  };
  uint32_t count = 0;
  if (!word(count)) return std::nullopt;
  if (count > 1024) throw std::runtime_error("a message with too many fields");
  std::vector<std::string> fields;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    if (!word(length)) return std::nullopt;
    if (length > kMaxField) throw std::runtime_error("a message field too long");
    if (inbox.size() - at < length) return std::nullopt;
    fields.emplace_back(inbox, at, length);
    at += length;
  }
  inbox.erase(0, at);
  return fields;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(size_t(sent));
  }
  return true;
}

// Appends what can be read now; false at the end of the stream or on an error.
bool read_some(int fd, std::string& inbox) {
  char buffer[65536];
  ssize_t got;
  do got = ::read(fd, buffer, sizeof buffer);
  while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  inbox.append(buffer, size_t(got));
  return true;
}

std::string reply_frame(const ApiReply& reply) {
  return frame({std::to_string(reply.status), reply.content_type, reply.body});
}

// The worker's whole life: start the gauge, send its state, answer requests
// until the parent closes the channel.
[[noreturn]] void run_worker(int fd, size_t index, const std::string& file, const Gauge::Options& options,
                             int scale, crash_note::Note* note) {
  try {
    LiveGauge gauge(file, options, scale);
    ApiRequest state_request{.method = "GET", .path = "", .query = {}, .content_type = "", .body = ""};
    if (!send_all(fd, reply_frame(gauge_reply(gauge, index, "", state_request)))) _exit(0);
    std::string inbox;
    for (;;) {
      std::optional<std::vector<std::string>> fields;
      while (!(fields = take_frame(inbox)))
        if (!read_some(fd, inbox)) _exit(0);
      std::vector<std::string>& f = *fields;
      if (f.size() < 5 || f.size() % 2 == 0) _exit(1);
      ApiRequest request{.method = f[0], .path = f[2], .query = {}, .content_type = f[3], .body = f[4]};
      for (size_t i = 5; i + 1 < f.size(); i += 2) request.query.emplace(f[i], f[i + 1]);
      if (!send_all(fd, reply_frame(gauge_reply(gauge, index, f[1], request)))) _exit(0);
    }
  } catch (const std::bad_alloc&) {
    note->out_of_memory = true;
    _exit(1);
  } catch (...) {
    _exit(1);
  }
}

json placeholder_state(const std::string& file, size_t index) {
  return {{"file", file},         {"name", std::filesystem::path(file).stem().string()},
          {"status", "stopped"},  {"error", nullptr},
          {"refreshes", 0},       {"log_end", 0},
          {"picture", nullptr},   {"variables", json::array()},
          {"texts", json::array()}, {"elements", json::array()},
          {"mouse_areas", json::array()}, {"index", index}};
}

bool is_action(const std::string& what) { return what == "click" || what == "variables" || what == "refresh"; }

std::string seconds(std::chrono::milliseconds limit) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", double(limit.count()) / 1000);
  return text;
}

}  // namespace

WorkerGauge::WorkerGauge(size_t index, std::string file, const Gauge::Options& options, int scale,
                         GaugeWorkerLimits limits)
    : index_(index), file_(std::move(file)), limits_(limits) {
  note_ = crash_note::create();
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    crash_note::release(note_);
    throw std::runtime_error(std::string("cannot make a channel to a gauge worker: ") + std::strerror(errno));
  }
  pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    crash_note::release(note_);
    throw std::runtime_error(std::string("cannot start a gauge worker: ") + std::strerror(errno));
  }
  if (pid_ == 0) {
    // The worker: Ctrl-C in the terminal is the parent's to handle (it ends
    // the workers itself), the parent's death ends the worker, and of the
    // parent's files only the channel and the standard streams stay open.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) _exit(0);
    int fd = ends[1];
    if (fd > 3) ::close_range(3, unsigned(fd) - 1, 0);
    ::close_range(unsigned(fd) + 1, ~0U, 0);
    crash_note::attach(note_);
    // Counted from what the worker holds from its parent at the fork.
    const rlim_t space_limit = worker_memory::process_bytes(::getpid()).size + limits_.address_space_bytes;
    rlimit space{space_limit, space_limit};
    ::setrlimit(RLIMIT_AS, &space);
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    run_worker(fd, index_, file_, options, scale, note_);
  }
  ::close(ends[1]);
  channel_fd_ = ends[0];
  start_deadline_ = Clock::now() + limits_.answer;
}

WorkerGauge::~WorkerGauge() {
  kill();
  ::close(channel_fd_);
  std::lock_guard lock(mutex_);
  if (!gone_) ::waitpid(pid_, nullptr, 0);
  crash_note::release(note_);
}

void WorkerGauge::kill() {
  // gone_ is only set after the worker was reaped; until then its pid is ours.
  if (pid_ > 0 && !gone_) ::kill(pid_, SIGKILL);
}

WorkerGauge::Read WorkerGauge::read_reply(Clock::time_point deadline, ApiReply& reply) {
  for (;;) {
    std::optional<std::vector<std::string>> fields;
    try {
      fields = take_frame(inbox_);
    } catch (const std::exception&) {
      return Read::failed;
    }
    if (fields) {
      if (fields->size() != 3) return Read::failed;
      reply.status = std::atoi((*fields)[0].c_str());
      reply.content_type = std::move((*fields)[1]);
      reply.body = std::move((*fields)[2]);
      return Read::done;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Read::more;
    pollfd ready{.fd = channel_fd_, .events = POLLIN, .revents = 0};
    int polled = ::poll(&ready, 1, int(std::min<long long>(left, 100)));
    if (polled < 0 && errno != EINTR) return Read::failed;
    if (polled > 0 && !read_some(channel_fd_, inbox_)) return Read::failed;
    if (polled == 0 && worker_memory::process_bytes(pid_).resident > limits_.resident_bytes) {
      over_memory_ = true;
      kill();
    }
  }
}

bool WorkerGauge::wait_started(std::chrono::milliseconds slice) {
  if (started_) return true;
  std::unique_lock channel(channel_);
  if (started_) return true;
  ApiReply reply;
  Read read = read_reply(std::min(Clock::now() + slice, start_deadline_), reply);
  if (read == Read::more && Clock::now() < start_deadline_) return false;
  if (read == Read::done) {
    json state = json::parse(reply.body, nullptr, false);
    if (!state.is_object()) read = Read::failed;
    else take_state(state);
  }
  if (read != Read::done) {
    if (read == Read::more) kill();
    worker_gone("start", read == Read::more ? Cause::timed_out : Cause::died);
  }
  started_ = true;
  return true;
}

void WorkerGauge::take_state(const json& state) {
  std::lock_guard lock(mutex_);
  if (!gone_) state_ = state;
}

// Notices a worker that died while no request was running.
void WorkerGauge::check_alive(const std::string& context) {
  {
    std::lock_guard lock(mutex_);
    if (gone_) return;
    siginfo_t info{};
    if (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) return;
  }
  // The worker is dead: take the channel so no exchange runs meanwhile.
  std::lock_guard channel(channel_);
  worker_gone(context, Cause::died);
}

void WorkerGauge::worker_gone(const std::string& context, Cause cause) {
  std::lock_guard lock(mutex_);
  if (gone_) return;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  gone_ = true;
  std::string routine = crash_note::read(note_);
  if (note_->out_of_memory || over_memory_) cause = Cause::over_memory;
  const bool timed_out = cause == Cause::timed_out;
  std::string message;
  if (timed_out)
    message = "the gauge did not answer within " + seconds(limits_.answer) + " while running " + routine;
  else if (cause == Cause::over_memory)
    message = "the emulator went over its memory cap (" + std::to_string(limits_.resident_bytes >> 20) +
              " MiB) while running " + routine;
  else if (WIFSIGNALED(status))
    message = "the emulator crashed while running " + routine;
  else
    message = "the gauge's worker ended with status " + std::to_string(WEXITSTATUS(status)) + " while running " +
              routine;
  if (!state_.is_object()) state_ = placeholder_state(file_, index_);
  fault_seq_ = state_.value("log_end", uint64_t(0));
  fault_text_ = message;
  fault_context_ = context;
  state_["log_end"] = fault_seq_ + 1;
  state_["status"] = "stopped";
  state_["error"] = {{"message", message},
                     {"during", context},
                     {"kind", timed_out ? "timeout" : cause == Cause::over_memory ? "memory" : "crash"},
                     {"routine", routine}};
}

std::string WorkerGauge::state_text() {
  wait_started(limits_.answer);
  check_alive("idle");
  std::lock_guard lock(mutex_);
  return state_.dump();
}

// A gauge whose worker is gone answers from what the parent kept.
ApiReply WorkerGauge::stopped_reply(const std::string& what, const ApiRequest& request) {
  bool get = request.method == "GET" || request.method == "HEAD";
  std::lock_guard lock(mutex_);
  if (is_action(what)) {
    if (request.method != "POST") return json_reply({{"error", request.path + " answers POST only"}}, 405);
    return json_reply({{"error", "the gauge is stopped: " + fault_text_}}, 409);
  }
  if (!what.empty() && what != "picture.png" && what != "log")
    return json_reply({{"error", "no API at " + request.path}}, 404);
  if (!get) return json_reply({{"error", request.path + " answers GET only"}}, 405);
  if (what.empty()) return {200, "application/json", state_.dump()};
  if (what == "picture.png") {
    if (picture_.empty()) return json_reply({{"error", "the gauge has drawn no picture"}}, 404);
    return {200, "image/png", picture_};
  }
  uint64_t since = 0;
  if (auto found = request.query.find("since"); found != request.query.end()) {
    if (found->second.empty() || found->second.find_first_not_of("0123456789") != std::string::npos ||
        found->second.size() > 19)
      return json_reply({{"error", "\"since\" must be a log entry number"}}, 400);
    since = std::stoull(found->second);
  }
  json entries = json::array();
  if (since <= fault_seq_)
    entries.push_back({{"seq", fault_seq_}, {"kind", "fault"}, {"context", fault_context_}, {"text", fault_text_}});
  uint64_t end = fault_seq_ + 1;
  return json_reply(
      {{"entries", entries}, {"next", std::max(since, end)}, {"end", end}, {"dropped", since < fault_seq_}});
}

ApiReply WorkerGauge::handle(const std::string& what, const ApiRequest& request) {
  wait_started(limits_.answer);
  check_alive(what.empty() ? "idle" : what);
  if (gone_) return stopped_reply(what, request);
  if (what.empty() && (request.method == "GET" || request.method == "HEAD")) {
    std::lock_guard lock(mutex_);
    return {200, "application/json", state_.dump()};
  }
  std::unique_lock channel(channel_, std::defer_lock);
  if (!channel.try_lock()) {
    if (waiting_.fetch_add(1) >= limits_.max_waiting) {
      --waiting_;
      return json_reply({{"error", "too many requests are waiting for the busy gauge; try again"}}, 503);
    }
    const bool got = channel.try_lock_for(limits_.queue);
    --waiting_;
    if (!got) return json_reply({{"error", "the gauge is still busy with an earlier request; try again"}}, 503);
  }
  if (gone_) return stopped_reply(what, request);
  return exchange(what, request);
}

// One request to the worker and its reply, with the channel held.
ApiReply WorkerGauge::exchange(const std::string& what, const ApiRequest& request) {
  const std::string context = is_action(what) ? what : "idle";
  std::vector<std::string_view> fields = {request.method, what, request.path, request.content_type, request.body};
  for (const auto& [key, value] : request.query) {
    fields.push_back(key);
    fields.push_back(value);
  }
  auto ask = [&](const std::vector<std::string_view>& message, ApiReply& reply) {
    if (!send_all(channel_fd_, frame(message))) return Read::failed;
    Read read = read_reply(Clock::now() + limits_.answer, reply);
    if (read == Read::more) kill();
    if (read != Read::done) worker_gone(context, read == Read::more ? Cause::timed_out : Cause::died);
    return read;
  };
  ApiReply reply;
  if (ask(fields, reply) != Read::done) return stopped_reply(what, request);

  if (what == "picture.png" && reply.status == 200) {
    std::lock_guard lock(mutex_);
    picture_ = reply.body;
  }
  if (is_action(what) && reply.status == 200) {
    json result = json::parse(reply.body, nullptr, false);
    if (result.is_object() && result.contains("gauge")) take_state(result["gauge"]);
  } else if (is_action(what) && reply.status == 409) {
    // A fault stopped the gauge: its state changed.
    ApiReply state;
    if (ask({"GET", "", request.path, "", ""}, state) != Read::done) return stopped_reply(what, request);
    json parsed = json::parse(state.body, nullptr, false);
    if (parsed.is_object()) take_state(parsed);
  }
  return reply;
}

}  // namespace gaugehost
