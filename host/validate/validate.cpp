#include "validate/validate.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "play/worker.h"
#include "machine/worker_memory.h"
#include "gauge/gauge.h"
#include "image/printable.h"
#include "validate/checks.h"
#include "validate/judge.h"

namespace gaugehost::validate {

namespace {

using json = nlohmann::ordered_json;

struct Check {
  const char* name;
  Verdict (*run)(const Context&);
};

const std::vector<Check>& checks() {
  static const std::vector<Check> list = {
      {"structure", check_structure},
      {"lifecycle", check_lifecycle},
      {"random-sessions", check_random_sessions},
      {"determinism", check_determinism},
      {"clicks", check_clicks},
  };
  return list;
}

std::string read_fd(int fd) {
  std::string data;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, size_t(n));
    at += n;
  }
  return data;
}

// Runs one check in a worker process; the worker hands its verdict back in
// an anonymous file. A worker that dies, or hands back nothing readable,
// fails the check.
Verdict run_check(const Check& check, const Context& context) {
  const int fd = memfd_create("verdict", MFD_CLOEXEC);
  if (fd < 0) {
    Verdict v;
    v.kind = Verdict::Kind::fail;
    v.why = std::string("cannot make a file for the worker's verdict: ") + std::strerror(errno);
    return v;
  }
  WorkerLimits limits;
  limits.address_space_bytes = worker_memory::two_modules_address_space_cap;
  std::ostringstream worker_err;
  const int status = run_in_worker(
      context.file, limits,
      [&] {
        Verdict v;
        try {
          v = check.run(context);
        } catch (const GuestFault& e) {
          v.kind = Verdict::Kind::fail;
          v.why = "module fault: " + printable(e.what());
        } catch (const std::bad_alloc&) {
          throw;
        } catch (const std::exception& e) {
          v.kind = Verdict::Kind::fail;
          v.why = printable(e.what());
        }
        const std::string text = v.to_json().dump();
        for (size_t done = 0; done < text.size();) {
          const ssize_t n = write(fd, text.data() + done, text.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return 1;
          done += size_t(n);
        }
        return 0;
      },
      worker_err);
  const std::string answer = read_fd(fd);
  close(fd);
  Verdict v;
  std::string said = worker_err.str();
  while (!said.empty() && said.back() == '\n') said.pop_back();
  if (said.rfind("gaugehost: ", 0) == 0) said = said.substr(11);
  try {
    if (status != 0 || answer.empty()) throw std::runtime_error("");
    v = Verdict::from_json(json::parse(answer));
  } catch (const std::exception&) {
    v = Verdict{};
    v.kind = Verdict::Kind::fail;
    v.why = !said.empty() ? said : "the check's worker ended without a verdict (status " + std::to_string(status) + ")";
  }
  return v;
}

std::string absolute(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved)) return resolved;
  if (!path.empty() && path[0] == '/') return path;
  char here[PATH_MAX];
  return getcwd(here, sizeof here) ? std::string(here) + "/" + path : path;
}

}  // namespace

std::vector<std::string> check_names() {
  std::vector<std::string> names;
  for (const Check& c : checks()) names.push_back(c.name);
  return names;
}

int command_validate(const std::string& file, const LoadOptions& load, const Options& options, std::ostream& out,
                     std::ostream& err) {
  if (options.level < 1 || options.level > 10) {
    err << "gaugehost: --level wants 1 to 10, got " << options.level << "\n";
    return 2;
  }
  for (const std::string& name : options.only) {
    const auto names = check_names();
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      std::string list;
      for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
      err << "gaugehost: --only: no check \"" << printable(name) << "\" (the checks: " << list << ")\n";
      return 2;
    }
  }
  Context context;
  context.file = file;
  context.module_path = absolute(file);
  context.load = load;
  context.options = &options;
  bool made_replay_dir = false;
  if (options.replay_dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/gaugehost-validate-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      err << "gaugehost: cannot make a folder for the replays under " << pattern << ": " << std::strerror(errno) << "\n";
      return 1;
    }
    context.replay_dir = pattern;
    made_replay_dir = true;
  } else {
    context.replay_dir = absolute(options.replay_dir);
  }

  using clock = std::chrono::steady_clock;
  const auto started = clock::now();
  out << "gaugehost validate " << context.module_path << ": level " << options.level << ", seed " << options.seed
      << "\n";
  out.flush();
  json report = {{"module", context.module_path}, {"level", options.level}, {"seed", options.seed}};
  json results = json::array();
  int passed = 0, failed = 0, skipped = 0;
  std::vector<std::pair<std::string, Verdict>> failures;
  auto report_one = [&](const std::string& name, Verdict v) {
    const char* word = v.kind == Verdict::Kind::pass ? "pass" : v.kind == Verdict::Kind::fail ? "FAIL" : "skipped";
    out << std::left << std::setw(16) << name << " " << std::setw(7) << word << " " << v.why << "\n";
    if (v.kind == Verdict::Kind::fail) {
      for (const std::string& line : v.details) out << std::string(25, ' ') << line << "\n";
      if (v.seed) out << std::string(25, ' ') << "seed: " << *v.seed << "\n";
      if (!v.replay.empty()) out << std::string(25, ' ') << "replay: " << v.replay << "\n";
    }
    out.flush();
    (v.kind == Verdict::Kind::pass ? passed : v.kind == Verdict::Kind::fail ? failed : skipped) += 1;
    json entry = {{"check", name}};
    entry.update(v.to_json());
    results.push_back(entry);
    if (v.kind == Verdict::Kind::fail) failures.emplace_back(name, std::move(v));
  };
  for (const Check& check : checks()) {
    if (!options.only.empty() && std::find(options.only.begin(), options.only.end(), check.name) == options.only.end())
      continue;
    const auto start = clock::now();
    Verdict v = run_check(check, context);
    const double seconds = std::chrono::duration<double>(clock::now() - start).count();
    v.figures["check_seconds"] = std::round(seconds * 100) / 100;
    report_one(check.name, std::move(v));
  }
  if (options.judge) {
    const auto start = clock::now();
    Verdict v;
    try {
      v = check_judge(context);
    } catch (const std::exception& e) {
      v.kind = Verdict::Kind::fail;
      v.why = printable(e.what());
    }
    v.figures["check_seconds"] = std::round(std::chrono::duration<double>(clock::now() - start).count() * 100) / 100;
    report_one("judge", std::move(v));
  }
  const double seconds = std::chrono::duration<double>(clock::now() - started).count();
  std::ostringstream summary;
  const int ran = passed + failed + skipped;
  summary << std::fixed << std::setprecision(1) << ran << (ran == 1 ? " check: " : " checks: ") << passed << " passed, "
          << failed << " failed, " << skipped << " skipped in " << seconds << " s";
  out << "summary: " << summary.str() << (failed ? "" : "; the gauge passes") << "\n";
  for (const auto& [name, v] : failures)
    out << "  " << name << ": " << (v.replay.empty() ? v.why : "replay: " + v.replay) << "\n";
  report["checks"] = results;
  report["summary"] = {{"passed", passed}, {"failed", failed}, {"skipped", skipped},
                       {"seconds", std::round(seconds * 100) / 100}};
  if (made_replay_dir) rmdir(context.replay_dir.c_str());  // only when no replay went there
  if (!options.json.empty()) {
    std::ofstream file_out(options.json, std::ios::binary);
    file_out << report.dump(2) << "\n";
    file_out.close();
    if (!file_out) {
      err << "gaugehost: " << options.json << ": cannot write the report\n";
      return 1;
    }
  }
  return failed ? 1 : 0;
}

}  // namespace gaugehost::validate
