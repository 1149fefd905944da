#include "serve/worker_main.h"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <iostream>
#include <optional>
#include <string>
#include <new>
#include <vector>

#include "machine/worker_memory.h"
#include "serve/api.h"
#include "serve/page_text.h"
#include "serve/worker_frame.h"
#include "serve/worker_process.h"
#include "serve/worker_start.h"

namespace gaugehost {

using nlohmann::json;

namespace {

// The next message from the server; nothing once it closed the channel
// (or broke the framing, which ends the worker too).
std::optional<std::vector<std::string>> next_message(FrameReader& reader) {
  std::vector<std::string> fields;
  for (;;) {
    FrameReader::Got got = reader.take(fields);
    if (got == FrameReader::Got::frame) return fields;
    if (got != FrameReader::Got::more || !reader.read_from(kChannelFd)) return std::nullopt;
  }
}

}  // namespace

int run_gauge_worker() {
  crash_note::Note* note = crash_note::map(kNoteFd);
  if (!note) {
    std::cerr << "gaugehost: " << kWorkerMode << " is the live page's worker; `gaugehost serve` starts it\n";
    return 2;
  }
  ::close(kNoteFd);
  crash_note::attach(note);
  try {
    FrameReader reader(kRequestFrame);
    std::optional<std::vector<std::string>> message = next_message(reader);
    if (!message) return 1;
    const WorkerStart start = start_from_fields(*message);
    // Counted from what the worker holds at its start.
    const rlim_t space_limit =
        worker_memory::address_space_limit(worker_memory::process_bytes(::getpid()).size, start.address_space_bytes);
    rlimit space{space_limit, space_limit};
    ::setrlimit(RLIMIT_AS, &space);
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (!start.crash_at.empty()) crash_note::die_at(start.crash_at);
    if (!start.crash_after.empty()) crash_note::die_after(start.crash_after);

    LiveGauge gauge(start.file, Gauge::Options{start.load, {}}, start.scale, start.carried);
    uint64_t shipped = 0;
    // Each reply carries the number of the request it answers: 0 for the start.
    auto send = [&](const std::string& number, const ApiReply& reply) {
      json page = gauge.log(shipped, GaugeLog::kCapacity);
      shipped = page["next"].get<uint64_t>();
      json& entries = page["entries"];
      make_page_text(entries);
      std::string batch = entries.dump();
      return send_all(kChannelFd,
                      frame({number, std::to_string(reply.status), reply.content_type, reply.body, batch}));
    };
    ApiRequest state_request{.method = "GET", .path = "", .query = {}, .content_type = "", .body = ""};
    if (!send("0", gauge_reply(gauge, start.index, "", state_request))) _exit(0);
    // A request: its number, method, what, path, content type, body, then
    // query keys and values in turn.
    while ((message = next_message(reader))) {
      std::vector<std::string>& f = *message;
      if (f.size() < 6 || f.size() % 2 != 0) _exit(1);
      uint64_t number = 0;
      auto [end, error] = std::from_chars(f[0].data(), f[0].data() + f[0].size(), number);
      if (error != std::errc() || end != f[0].data() + f[0].size() || number == 0) _exit(1);
      crash_note::begin_request(number);
      ApiRequest request{.method = f[1], .path = f[3], .query = {}, .content_type = f[4], .body = f[5]};
      for (size_t i = 6; i + 1 < f.size(); i += 2) request.query.emplace(f[i], f[i + 1]);
      if (f[2] == kUnloadRequest) {
        json unloaded = gauge.unload();
        unloaded["gauge"]["index"] = start.index;
        if (!send(f[0], json_reply(std::move(unloaded)))) _exit(0);
        continue;
      }
      if (!send(f[0], gauge_reply(gauge, start.index, f[2], request))) _exit(0);
    }
    _exit(0);  // the server closed the channel: nothing of the gauge needs ending
  } catch (const std::bad_alloc&) {
    note->out_of_memory = true;
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "gaugehost: the gauge's worker: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace gaugehost
