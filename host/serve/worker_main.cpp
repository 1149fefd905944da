#include "serve/worker_main.h"

#include <sys/resource.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>
#include <new>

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
    const rlim_t space_limit = worker_memory::process_bytes(::getpid()).size + start.address_space_bytes;
    rlimit space{space_limit, space_limit};
    ::setrlimit(RLIMIT_AS, &space);
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (!start.crash_at.empty()) crash_note::die_at(start.crash_at);

    LiveGauge gauge(start.file, Gauge::Options{start.load, {}}, start.scale, start.carried);
    uint64_t shipped = 0;
    auto send = [&](const ApiReply& reply) {
      json page = gauge.log(shipped, GaugeLog::kCapacity);
      shipped = page["next"].get<uint64_t>();
      json& entries = page["entries"];
      make_page_text(entries);
      std::string batch = entries.dump();
      crash_note::set(kWaitingNote);  // before the reply: once it is read, the worker waits
      return send_all(kChannelFd, frame({std::to_string(reply.status), reply.content_type, reply.body, batch}));
    };
    ApiRequest state_request{.method = "GET", .path = "", .query = {}, .content_type = "", .body = ""};
    if (!send(gauge_reply(gauge, start.index, "", state_request))) _exit(0);
    // A request: method, what, path, content type, body, then query keys and values in turn.
    while ((message = next_message(reader))) {
      std::vector<std::string>& f = *message;
      if (f.size() < 5 || f.size() % 2 == 0) _exit(1);
      ApiRequest request{.method = f[0], .path = f[2], .query = {}, .content_type = f[3], .body = f[4]};
      for (size_t i = 5; i + 1 < f.size(); i += 2) request.query.emplace(f[i], f[i + 1]);
      // Drawing is host code: a crash in it is not the last routine's.
      if (f[1] == "picture.png") crash_note::set("the picture's drawing");
      if (f[1] == kUnloadRequest) {
        json unloaded = gauge.unload();
        unloaded["gauge"]["index"] = start.index;
        if (!send(json_reply(std::move(unloaded)))) _exit(0);
        continue;
      }
      if (!send(gauge_reply(gauge, start.index, f[1], request))) _exit(0);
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
