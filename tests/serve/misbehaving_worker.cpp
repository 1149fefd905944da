// A stand-in for a gauge's worker that breaks the channel's rules, for the
// server's fault-injection tests. The server starts it as it starts
// gaugehost (`PROGRAM gauge-worker`, the channel at descriptor 3). It peeks
// at the start message: for a module named misbehave-MODE it plays MODE,
// for any other it becomes the real worker, so one server can run real
// gauges beside broken ones.
//
//   garbage      answers its start with bytes that are no message
//   oversized    announces a start reply of 1 GiB
//   wrong-shape  answers its start with JSON that is not a gauge's state
//   stall        sends half of its start reply, then waits
//   cut          sends half of its start reply, then ends with status 0
//   unasked      starts well, then sends a reply nobody asked for
//   bad-status   starts well, then answers the first request with status "OK"
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "serve/worker_frame.h"

namespace {

constexpr int kChannel = 3;

const std::string kState =
    R"({"file": "misbehave", "name": "misbehave", "status": "running", "error": null, "refreshes": 1,
        "log_end": 0, "restart": null, "picture": null, "variables": [], "texts": [], "elements": [],
        "mouse_areas": [], "index": 1})";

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
  while (reader.take(fields) != gaugehost::FrameReader::Got::frame)
    if (!reader.read_from(kChannel)) return 1;

  const std::string good_start = gaugehost::frame({"200", "application/json", kState, "[]"});
  if (mode == "garbage") {
    send_raw("this is no message at all");
  } else if (mode == "oversized") {
    std::string head = gaugehost::frame({"200", "application/json"});
    uint32_t count = 4, huge = uint32_t(1) << 30;
    std::memcpy(head.data(), &count, 4);
    head.append(reinterpret_cast<const char*>(&huge), 4);
    send_raw(head + std::string(4096, '{'));
  } else if (mode == "wrong-shape") {
    send_raw(gaugehost::frame({"200", "application/json", R"({"name": ["not", "text"], "status": 7})", "[]"}));
  } else if (mode == "stall" || mode == "cut") {
    send_raw(good_start.substr(0, good_start.size() / 2));
    if (mode == "cut") return 0;
  } else if (mode == "unasked") {
    send_raw(good_start);
    usleep(200 * 1000);
    send_raw(good_start);
  } else if (mode == "bad-status") {
    send_raw(good_start);
    while (reader.take(fields) != gaugehost::FrameReader::Got::frame)
      if (!reader.read_from(kChannel)) return 1;
    send_raw(gaugehost::frame({"OK", "application/json", "{}", "[]"}));
  } else {
    return 2;
  }
  sleep_forever();
}
