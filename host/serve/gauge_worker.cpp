#include "serve/gauge_worker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "gauge/names.h"
#include "serve/live_gauge.h"
#include "serve/page_text.h"

namespace gaugehost {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Messages between the parent and a worker: a count, then that many fields,
// each a length and its bytes (lengths and count as 4 bytes, host order).
// Request: method, what, path, content type, body, then query keys and values
// in turn. Reply: status, content type, body, and the log entries the gauge
// made since the last reply (a JSON array, the worker's numbers).
constexpr size_t kMaxField = size_t(1) << 30;  // a reply's picture at the largest scale fits

// What the worker's crash note says while it waits for a request: a death
// then is one while idle, whatever the server had sent meanwhile.
constexpr std::string_view kWaiting = "(waiting for a request)";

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

// The worker's whole life: start the gauge, send its state, answer requests
// until the parent closes the channel. Every reply carries the log entries
// made since the one before.
[[noreturn]] void run_worker(int fd, size_t index, const std::string& file, const Gauge::Options& options,
                             int scale, const std::optional<Carried>& carried, crash_note::Note* note) {
  try {
    LiveGauge gauge(file, options, scale, carried);
    uint64_t shipped = 0;
    auto send = [&](const ApiReply& reply) {
      json page = gauge.log(shipped, GaugeLog::kCapacity);
      shipped = page["next"].get<uint64_t>();
      json& entries = page["entries"];
      make_page_text(entries);
      std::string batch = entries.dump();
      crash_note::set(kWaiting);  // before the reply: once it is read, the worker waits
      if (!send_all(fd, frame({std::to_string(reply.status), reply.content_type, reply.body, batch}))) _exit(0);
    };
    ApiRequest state_request{.method = "GET", .path = "", .query = {}, .content_type = "", .body = ""};
    send(gauge_reply(gauge, index, "", state_request));
    std::string inbox;
    for (;;) {
      std::optional<std::vector<std::string>> fields;
      while (!(fields = take_frame(inbox)))
        if (!read_some(fd, inbox)) _exit(0);
      std::vector<std::string>& f = *fields;
      if (f.size() < 5 || f.size() % 2 == 0) _exit(1);
      ApiRequest request{.method = f[0], .path = f[2], .query = {}, .content_type = f[3], .body = f[4]};
      for (size_t i = 5; i + 1 < f.size(); i += 2) request.query.emplace(f[i], f[i + 1]);
      // Drawing is host code: a crash in it is not the last routine's.
      if (f[1] == "picture.png") crash_note::set("the picture's drawing");
      send(gauge_reply(gauge, index, f[1], request));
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
          {"restart", nullptr},   {"picture", nullptr},
          {"variables", json::array()}, {"texts", json::array()},
          {"elements", json::array()},  {"mouse_areas", json::array()},
          {"index", index}};
}

std::string seconds(std::chrono::milliseconds limit) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", double(limit.count()) / 1000);
  return text;
}

std::string signal_name(int signal) {
  const char* name = sigabbrev_np(signal);
  return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

// Signals the kernel sends a process for what it did itself.
bool is_crash(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGABRT ||
         signal == SIGTRAP || signal == SIGSYS;
}

bool is_get(const ApiRequest& request) { return request.method == "GET" || request.method == "HEAD"; }

}  // namespace

WorkerGauge::WorkerGauge(size_t index, std::string file, const Gauge::Options& options, int scale,
                         GaugeWorkerLimits limits)
    : index_(index), file_(std::move(file)), options_(options), scale_(scale), limits_(limits) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::runtime_error(std::string("cannot make a gauge's wake-up: ") + std::strerror(errno));
  state_ = placeholder_state(file_, index_);
  runner_ = std::thread([this] { run(); });
}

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

void WorkerGauge::wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wake_fd_, &one, sizeof one);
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

// Forks a worker for the gauge. The server process never runs module code,
// drawing or fonts itself, so no lock those need is held by another of its
// threads at the fork; the worker starts from fresh objects of its own.
void WorkerGauge::spawn(const std::optional<Carried>& carried) {
  note_ = crash_note::create();
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    throw std::runtime_error(std::string("cannot make a channel to a gauge worker: ") + std::strerror(errno));
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    throw std::runtime_error(std::string("cannot start a gauge worker: ") + std::strerror(errno));
  }
  if (pid == 0) {
    // The worker: Ctrl-C in the terminal is the server's to handle (it ends
    // the workers itself), the server's death ends the worker, and of the
    // server's files only the channel and the standard streams stay open.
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
    // Counted from what the worker holds from the server at the fork.
    const rlim_t space_limit = worker_memory::process_bytes(::getpid()).size + limits_.address_space_bytes;
    rlimit space{space_limit, space_limit};
    ::setrlimit(RLIMIT_AS, &space);
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    run_worker(fd, index_, file_, options_, scale_, carried, note_);
  }
  ::close(ends[1]);
  channel_fd_ = ends[0];
  inbox_.clear();
  std::lock_guard lock(mutex_);
  pid_ = pid;
  gone_ = false;
  ending_ = closing_ ? Ending::stopping : Ending::none;
  if (closing_) ::kill(pid_, SIGKILL);
}

// Starts a worker and waits until it has started; when it cannot, the card
// says why and stays stopped.
void WorkerGauge::start_worker(const std::optional<Carried>& carried, const char* during) {
  try {
    spawn(carried);
    await_start();
  } catch (const std::exception& e) {
    std::lock_guard lock(mutex_);
    state_["error"] = {{"message", e.what()}, {"during", during}, {"kind", "error"}};
    fault_text_ = e.what();
  }
}

void WorkerGauge::run() {
  start_worker(std::nullopt, "start");
  {
    std::lock_guard lock(mutex_);
    started_ = true;  // or stopped trying
  }
  started_changed_.notify_all();
  while (std::optional<Job> job = next_job()) {
    if (!job->why.empty()) do_restart(*job);
    else serve(*job);
  }
  std::unique_lock lock(mutex_);
  if (pid_ > 0) {
    lock.unlock();
    worker_gone("stop");
  }
  if (channel_fd_ >= 0) ::close(channel_fd_);
}

// The next request to run, once there is one; nothing when the gauge is
// going away. While it waits, it notices a worker that died idle.
std::optional<WorkerGauge::Job> WorkerGauge::next_job() {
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
                       {.fd = channel_fd_, .events = POLLIN, .revents = 0}};
    if (waiting && !(alive && ::poll(&ready[1], 1, 0) > 0)) {
      std::lock_guard lock(mutex_);
      if (!jobs_.empty()) {
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        return job;
      }
    }
    int polled = ::poll(ready, alive ? 2 : 1, waiting ? 0 : -1);
    if (polled < 0 && errno != EINTR) throw std::runtime_error("a gauge's runner cannot wait");
    if (ready[0].revents) {
      uint64_t count;
      [[maybe_unused]] ssize_t got = ::read(wake_fd_, &count, sizeof count);
    }
    // An idle worker says nothing: readable means it died (or broke the protocol).
    if (alive && ready[1].revents) {
      if (read_some(channel_fd_, inbox_)) kill();
      worker_gone("idle");
    }
  }
}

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

WorkerGauge::Read WorkerGauge::read_reply(Clock::time_point deadline, ApiReply& reply, std::string& log_batch) {
  for (;;) {
    std::optional<std::vector<std::string>> fields;
    try {
      fields = take_frame(inbox_);
    } catch (const std::exception&) {
      return Read::failed;
    }
    if (fields) {
      if (fields->size() != 4) return Read::failed;
      reply.status = std::atoi((*fields)[0].c_str());
      reply.content_type = std::move((*fields)[1]);
      reply.body = std::move((*fields)[2]);
      log_batch = std::move((*fields)[3]);
      return Read::done;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Read::more;
    pollfd ready{.fd = channel_fd_, .events = POLLIN, .revents = 0};
    int polled = ::poll(&ready, 1, int(std::min<long long>(left, 100)));
    if (polled < 0 && errno != EINTR) return Read::failed;
    if (polled > 0 && !read_some(channel_fd_, inbox_)) return Read::failed;
    if (polled == 0) {
      expire_waiting();
      if (worker_memory::process_bytes(pid()).resident > limits_.resident_bytes) {
        std::lock_guard lock(mutex_);
        ending_ = Ending::over_memory;
        if (pid_ > 0) ::kill(pid_, SIGKILL);
      }
    }
  }
}

// Waits for the worker's first reply, its gauge's state, and takes the
// first picture, so that the card has one whatever happens next.
void WorkerGauge::await_start() {
  running_ = "start";
  ApiReply reply;
  std::string batch;
  Read read = read_reply(Clock::now() + limits_.answer, reply, batch);
  if (read == Read::more) {
    {
      std::lock_guard lock(mutex_);
      ending_ = Ending::timed_out;
    }
    kill();
  }
  if (read != Read::done) {
    worker_gone("start");
    return;
  }
  running_.clear();
  take_log(batch);
  json state = json::parse(reply.body, nullptr, false);
  if (!state.is_object()) {
    kill();
    worker_gone("start");
    return;
  }
  take_state(state);
  {
    std::lock_guard lock(mutex_);
    started_ = true;
  }
  started_changed_.notify_all();
  if (state["picture"].is_object())
    exchange("picture.png", {.method = "GET", .path = "/api/gauges/" + std::to_string(index_) + "/picture.png",
                             .query = {}, .content_type = "", .body = ""});
}

bool WorkerGauge::wait_started(std::chrono::milliseconds slice) {
  std::unique_lock lock(mutex_);
  return started_changed_.wait_for(lock, slice, [this] { return started_; });
}

// A worker's state, numbered as the server numbers the gauge's log,
// pictures and refreshes over every worker it had.
void WorkerGauge::take_state(json state) {
  std::lock_guard lock(mutex_);
  if (gone_) return;
  state["index"] = index_;
  state["log_end"] = log_.end();
  if (state["picture"].is_object())
    state["picture"]["version"] = state["picture"]["version"].get<uint64_t>() + picture_offset_;
  if (state["refreshes"].is_number_unsigned())
    state["refreshes"] = state["refreshes"].get<uint64_t>() + refresh_offset_;
  state_ = std::move(state);
}

void WorkerGauge::take_log(const std::string& batch) {
  json entries = json::parse(batch, nullptr, false);
  if (!entries.is_array()) return;
  std::lock_guard lock(mutex_);
  for (const json& entry : entries) {
    try {
      log_.add(entry_from_json(entry));
    } catch (const json::exception&) {
    }
  }
}

std::string WorkerGauge::state_text() {
  wait_started(limits_.answer);
  std::lock_guard lock(mutex_);
  return state_.dump();
}

// What the server answers from what it keeps, without the gauge.
std::optional<ApiReply> WorkerGauge::answer_here(const std::string& what, const ApiRequest& request) {
  std::unique_lock lock(mutex_);
  if (started_ && is_get(request)) {
    if (what.empty()) return ApiReply{200, "application/json", state_.dump()};
    if (what == "log") {
      try {
        return json_reply(log_.page(log_since(request), kLogPage));
      } catch (const ApiError& e) {
        return json_reply({{"error", e.what()}}, e.status);
      }
    }
  }
  if (!started_ || restarting_) return std::nullopt;
  if (gone_) {
    lock.unlock();
    return stopped_reply(what, request);
  }
  if (!is_get(request)) return std::nullopt;
  const json& picture = state_["picture"];
  if (what == "picture.png" && picture.is_object() && picture["version"] == picture_version_)
    return ApiReply{200, "image/png", picture_};
  return std::nullopt;
}

// A gauge whose worker is gone answers from what the server kept.
ApiReply WorkerGauge::stopped_reply(const std::string& what, const ApiRequest& request) {
  std::lock_guard lock(mutex_);
  if (is_action(what) || what == "scenario") {
    if (is_action(what) && request.method != "POST")
      return json_reply({{"error", request.path + " answers POST only"}}, 405);
    return json_reply({{"error", "the gauge is stopped: " + fault_text_}}, 409);
  }
  if (!what.empty() && what != "picture.png" && what != "log")
    return json_reply({{"error", "no API at " + request.path}}, 404);
  if (!is_get(request)) return json_reply({{"error", request.path + " answers GET only"}}, 405);
  if (what.empty()) return {200, "application/json", state_.dump()};
  if (what == "picture.png") {
    if (picture_.empty()) return json_reply({{"error", "the gauge has drawn no picture"}}, 404);
    return {200, "image/png", picture_};
  }
  try {
    return json_reply(log_.page(log_since(request), kLogPage));
  } catch (const ApiError& e) {
    return json_reply({{"error", e.what()}}, e.status);
  }
}

void WorkerGauge::submit(const std::string& what, const ApiRequest& request, ReplyTo reply) {
  if (what == "restart") {
    if (request.method != "POST") return reply(json_reply({{"error", request.path + " answers POST only"}}, 405));
    return restart("restart", std::move(reply));
  }
  if (std::optional<ApiReply> here = answer_here(what, request)) return reply(std::move(*here));
  {
    std::lock_guard lock(mutex_);
    if (jobs_.size() < limits_.max_waiting) {
      jobs_.push_back({what, request, std::move(reply), Clock::now() + limits_.queue, ""});
      reply = nullptr;
    }
  }
  if (reply) return reply(busy_reply("too many requests are waiting for the busy gauge; try again"));
  wake();
}

ApiReply WorkerGauge::handle(const std::string& what, const ApiRequest& request) {
  std::promise<ApiReply> answer;
  submit(what, request, [&answer](ApiReply reply) { answer.set_value(std::move(reply)); });
  return answer.get_future().get();
}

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

void WorkerGauge::serve(Job& job) {
  if (job.deadline <= Clock::now()) {
    job.reply(busy_reply("the gauge is still busy with an earlier request; try again"));
    return;
  }
  bool gone;
  {
    std::lock_guard lock(mutex_);
    gone = gone_;
  }
  job.reply(gone ? stopped_reply(job.what, job.request) : exchange(job.what, job.request));
}

// One request to the worker and its reply.
ApiReply WorkerGauge::exchange(const std::string& what, const ApiRequest& request) {
  const std::string context = is_action(what) ? what : what.empty() ? "state" : what;
  std::vector<std::string_view> fields = {request.method, what, request.path, request.content_type, request.body};
  for (const auto& [key, value] : request.query) {
    fields.push_back(key);
    fields.push_back(value);
  }
  {
    std::lock_guard lock(mutex_);
    running_idle_ = false;
  }
  running_ = context;
  ApiReply reply;
  std::string batch;
  if (ask(fields, reply, batch) != Read::done) {
    Ending ending = worker_gone(context);
    if (ending == Ending::restart)
      return json_reply({{"error", "the gauge was restarted before it answered this request"}}, 409);
    return stopped_reply(what, request);
  }
  running_.clear();
  {
    std::lock_guard lock(mutex_);
    running_idle_ = true;
  }
  take_log(batch);

  if (what == "picture.png" && reply.status == 200) {
    std::lock_guard lock(mutex_);
    picture_ = reply.body;
    const json& picture = state_["picture"];
    picture_version_ = picture.is_object() ? picture["version"].get<uint64_t>() : 0;
  }
  if (is_action(what) && reply.status == 200) {
    json result = json::parse(reply.body, nullptr, false);
    if (result.is_object() && result["gauge"].is_object()) {
      take_state(result["gauge"]);
      std::lock_guard lock(mutex_);
      result["gauge"] = state_;
      reply.body = result.dump();
    }
  } else if (is_action(what) && reply.status == 409) {
    // A fault stopped the gauge: its state changed.
    ApiReply state;
    if (ask({"GET", "", request.path, "", ""}, state, batch) != Read::done) {
      worker_gone(context);
      return reply;
    }
    take_log(batch);
    json parsed = json::parse(state.body, nullptr, false);
    if (parsed.is_object()) take_state(parsed);
  }
  return reply;
}

// Sends one request to the worker and reads its reply. A worker that does not
// answer in time is killed, so that its late reply is never taken for the
// answer to a later request.
WorkerGauge::Read WorkerGauge::ask(const std::vector<std::string_view>& fields, ApiReply& reply, std::string& batch) {
  Read read = send_all(channel_fd_, frame(fields)) ? read_reply(Clock::now() + limits_.answer, reply, batch)
                                                   : Read::failed;
  if (read == Read::more) {
    std::lock_guard lock(mutex_);
    if (ending_ == Ending::none) ending_ = Ending::timed_out;
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  return read;
}

void WorkerGauge::do_restart(Job& job) {
  Carried carried{.why = job.why, .variables = {}, .restarts = 0};
  bool alive;
  {
    std::lock_guard lock(mutex_);
    for (const json& v : state_["variables"])
      if (v["value"].is_number()) carried.variables[v["token"].get<uint32_t>()] = v["value"].get<double>();
    if (state_["restart"].is_object()) carried.restarts = state_["restart"]["count"].get<uint64_t>();
    alive = pid_ > 0;
    if (alive) {
      ending_ = Ending::restart;
      ::kill(pid_, SIGKILL);
    }
  }
  if (alive) worker_gone("restart");
  {
    std::lock_guard lock(mutex_);
    const json& picture = state_["picture"];
    picture_offset_ = std::max(picture_version_, picture.is_object() ? picture["version"].get<uint64_t>() : 0);
    refresh_offset_ = state_.value("refreshes", uint64_t(0));
    if (alive)
      log_.add({.seq = 0, .kind = "note", .context = "restart", .text = "the gauge's worker was ended for the restart",
                .event = "", .value = std::nullopt});
  }
  start_worker(carried, "restart");
  {
    std::lock_guard lock(mutex_);
    started_ = true;
    restarting_ = std::any_of(jobs_.begin(), jobs_.end(), [](const Job& j) { return !j.why.empty(); });
  }
  started_changed_.notify_all();
  if (job.reply) {
    std::lock_guard lock(mutex_);
    ApiReply reply = json_reply({{"gauge", state_}});
    job.reply(std::move(reply));
  }
}

// The worker is dead or ending: reaps it and says why, with the real cause.
// Answers why the server ended it, if it did.
WorkerGauge::Ending WorkerGauge::worker_gone(const std::string& context) {
  std::lock_guard lock(mutex_);
  if (pid_ <= 0) return Ending::none;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  gone_ = true;
  ::close(channel_fd_);
  channel_fd_ = -1;
  const std::string routine = crash_note::read(note_);
  const bool busy = !running_.empty() && routine != kWaiting;
  const bool out_of_memory = note_->out_of_memory;
  crash_note::release(note_);
  note_ = nullptr;
  running_.clear();
  running_idle_ = true;
  Ending ending = ending_;
  ending_ = Ending::none;
  if (out_of_memory) ending = Ending::over_memory;
  if (ending == Ending::restart) return ending;

  const std::string doing = busy ? " while running " + routine : " while idle";
  std::string message, kind;
  if (ending == Ending::timed_out) {
    message = "the gauge did not answer within " + seconds(limits_.answer) + " while running " + routine;
    kind = "timeout";
  } else if (ending == Ending::over_memory) {
    message = "the emulator went over its memory cap (" + std::to_string(limits_.resident_bytes >> 20) +
              " MiB) while running " + routine;
    kind = "memory";
  } else if (ending == Ending::stopping) {
    message = "the server stopped" + (busy ? " while the gauge was running " + routine : std::string());
    kind = "stopped";
  } else if (WIFSIGNALED(status) && is_crash(WTERMSIG(status))) {
    message = busy ? "the emulator crashed while running " + routine
                   : "the gauge's worker crashed (" + signal_name(WTERMSIG(status)) + ") while idle";
    kind = "crash";
  } else if (WIFSIGNALED(status)) {
    message = "the gauge's worker was killed by " + signal_name(WTERMSIG(status)) + doing;
    kind = "killed";
  } else {
    message = "the gauge's worker ended with status " + std::to_string(WEXITSTATUS(status)) + doing;
    kind = "exit";
  }
  fault_text_ = message;
  log_.add({.seq = 0, .kind = "fault", .context = context, .text = message, .event = "", .value = std::nullopt});
  state_["status"] = "stopped";
  state_["error"] = {{"message", message}, {"during", context}, {"kind", kind}, {"routine", busy ? routine : ""}};
  state_["log_end"] = log_.end();
  // The card keeps the last picture the page was sent.
  if (picture_version_) state_["picture"]["version"] = picture_version_;
  else state_["picture"] = nullptr;
  return Ending::none;
}

}  // namespace gaugehost
