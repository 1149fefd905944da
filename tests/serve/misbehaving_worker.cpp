// A stand-in for a gauge's worker that breaks the channel's rules, for the
// server's fault-injection tests. The server starts it as it starts
// gaugehost (`PROGRAM gauge-worker`, the channel at descriptor 3, the crash
// note at 4). It peeks
// at the start message: for a module named misbehave-MODE it plays MODE,
// for any other it becomes the real worker, so one server can run real
// gauges beside broken ones.
//
//   garbage      answers its start with bytes that are no message
//   oversized    announces a start reply of 1 GiB
//   wrong-shape  answers its start with JSON that is not a gauge's state
//   log-backwards  answers its start with log entries numbered downwards
//   stall        sends half of its start reply, then waits
//   cut          sends half of its start reply, then ends with status 0
//   unasked      starts well, then sends a reply nobody asked for
//   bad-status   starts well, then answers the first request with status "OK"
//   twice        starts well, then sends each reply twice over
//   stale        starts well, then answers each request after the first with
//                the reply to the one before it, then its own
//   crash-after-reply   starts well, answers the first request as a worker
//                that ran the module's handler of area 2 for it, then dies
//                of SIGSEGV, its crash note still naming the handler as running
//   crash-on-next       the same, but dies as the next request comes,
//                before taking it up
//   crash-taking-up     starts well, takes up the first request (its crash
//                note says so) and dies of SIGSEGV before any routine of it
// Each reply to a request tells it by its number: its "events" list that
// number, and its state counts as many refreshes.
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "machine/crash_note.h"
#include "serve/worker_frame.h"
#include "serve/worker_process.h"

namespace {

constexpr int kChannel = 3;

std::string state(uint64_t refreshes) {
  return R"({"file": "misbehave", "name": "misbehave", "status": "running", "error": null, "refreshes": )" +
         std::to_string(refreshes) + R"(, "log_end": 0, "restart": null, "picture": null, "variables": [],
         "texts": [], "elements": [], "mouse_areas": [], "index": 1})";
}

// The reply to request `number` (its start: 0) as a worker makes it.
std::string reply_to(const std::string& number) {
  const std::string body = number == "0" ? state(1)
                                         : R"({"area": 2, "handler_ran": true, "events": [)" + number +
                                               R"(], "gauge": )" + state(std::stoull(number)) + "}";
  return gaugehost::frame({number, "200", "application/json", body, "[]"});
}

// The module named in the start message, read without taking it off the channel.
std::string peek_module() {
  std::vector<char> bytes(1 << 16);
  for (;;) {
    ssize_t got = ::recv(kChannel, bytes.data(), bytes.size(), MSG_PEEK);
    if (got <= 0) _exit(1);
    uint32_t count = 0, length = 0;
    if (got >= 8) {
      std::memcpy(&count, bytes.data(), 4);
      std::memcpy(&length, bytes.data() + 4, 4);
      if (count > 0 && size_t(got) >= 8 + size_t(length)) return std::string(bytes.data() + 8, length);
    }
    usleep(1000);
  }
}

void send_raw(const std::string& bytes) {
  if (!gaugehost::send_all(kChannel, bytes)) _exit(0);
}

void sleep_forever() {
  for (;;) pause();
}

}  // namespace

int main() {
  std::string module = peek_module();
  std::string name = module.substr(module.rfind('/') + 1);
  if (name.rfind("misbehave-", 0) != 0) {
    char* argv[] = {const_cast<char*>(ZARN_GAUGEHOST), const_cast<char*>("gauge-worker"), nullptr};
    execv(ZARN_GAUGEHOST, argv);
    return 127;
  }
  const std::string mode = name.substr(10);
  gaugehost::FrameReader reader(gaugehost::kRequestFrame);
  std::vector<std::string> fields;
  // The next request's number; the stand-in ends when the server closed the channel.
  auto next_request = [&] {
    while (reader.take(fields) != gaugehost::FrameReader::Got::frame)
      if (!reader.read_from(kChannel)) _exit(0);
    return fields.front();
  };
  next_request();  // the start
  gaugehost::crash_note::Note* note = gaugehost::crash_note::map(gaugehost::kNoteFd);
  if (!note) return 1;
  gaugehost::crash_note::attach(note);

  const std::string good_start = reply_to("0");
  if (mode == "garbage") {
    send_raw("this is no message at all");
  } else if (mode == "oversized") {
    std::string head = gaugehost::frame({"0", "200", "application/json"});
    uint32_t count = 5, huge = uint32_t(1) << 30;
    std::memcpy(head.data(), &count, 4);
    head.append(reinterpret_cast<const char*>(&huge), 4);
    send_raw(head + std::string(4096, '{'));
  } else if (mode == "wrong-shape") {
    send_raw(gaugehost::frame({"0", "200", "application/json", R"({"name": ["not", "text"], "status": 7})", "[]"}));
  } else if (mode == "log-backwards") {
    const std::string entry = R"({"kind": "note", "context": "start", "text": "x", "seq": )";
    send_raw(gaugehost::frame({"0", "200", "application/json", state(1), "[" + entry + "5}, " + entry + "3}]"}));
  } else if (mode == "stall" || mode == "cut") {
    send_raw(good_start.substr(0, good_start.size() / 2));
    if (mode == "cut") return 0;
  } else if (mode == "unasked") {
    send_raw(good_start);
    usleep(200 * 1000);
    send_raw(good_start);
  } else if (mode == "bad-status") {
    send_raw(good_start);
    send_raw(gaugehost::frame({next_request(), "OK", "application/json", "{}", "[]"}));
  } else if (mode == "twice") {
    send_raw(good_start);
    for (;;) {
      const std::string reply = reply_to(next_request());
      send_raw(reply + reply);
    }
  } else if (mode == "stale") {
    send_raw(good_start);
    std::string before = reply_to(next_request());
    send_raw(before);
    for (;;) {
      const std::string reply = reply_to(next_request());
      send_raw(before + reply);
      before = reply;
    }
  } else if (mode == "crash-taking-up") {
    send_raw(good_start);
    gaugehost::crash_note::begin_request(std::stoull(next_request()));
    raise(SIGSEGV);
  } else if (mode == "crash-after-reply" || mode == "crash-on-next") {
    send_raw(good_start);
    const std::string number = next_request();
    gaugehost::crash_note::begin_request(std::stoull(number));
    gaugehost::crash_note::set("handler of area 2");
    send_raw(reply_to(number));
    if (mode == "crash-on-next") next_request();
    raise(SIGSEGV);
  } else {
    return 2;
  }
  sleep_forever();
}
