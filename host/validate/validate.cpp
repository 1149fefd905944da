/*
 * Runs the registered checks on one module and turns their verdicts into printed, JSON and JUnit
 * reports. command_validate settles the options and the replay folder first, because the context
 * it builds is what the checks and the proof of a replay then read. An ordinary check runs in a
 * worker that writes its verdict as JSON to an anonymous file, while an on-request check runs in
 * this process. Either verdict passes through proven before it enters the report, so a failure
 * whose replay does not reproduce it is printed as the validator's error.
 */
#include "validate/validate.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "image/printable.h"
#include "machine/worker_memory.h"
#include "play/worker.h"
#include "validate/context.h"
#include "validate/figures.h"
#include "validate/registry.h"
#include "validate/replay.h"
#include "validate/report.h"

namespace gaugehost::validate {

namespace {

using json = nlohmann::ordered_json;

// Reads with an offset of its own, from byte 0: the worker's writes moved the file position both
// processes share, so a plain read would start at the end and find nothing. A read error ends the
// loop with what came so far.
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

Verdict validator_error(std::string why) {
  Verdict v;
  v.kind = Verdict::Kind::error;
  v.why = std::move(why);
  return v;
}

// A positive check_seconds replaces the limit of every check; 0 or less leaves the limit the check
// gives for the level.
std::chrono::seconds time_limit_of(const Check& check, const Options& options) {
  return options.check_seconds > 0 ? std::chrono::seconds(options.check_seconds) : check.time_limit(options.level);
}

// The check's own run, its exceptions made verdicts.
Verdict run_here(const Check& check, const Context& context) {
  try {
    return check.run(context);
  } catch (const GuestFault& e) {
    return failed("module fault: " + printable(e.what()));
  } catch (const std::bad_alloc&) {
    // Running out of memory is let through instead of becoming a failure of the gauge. This clause
    // has to stand before the one for std::exception, from which std::bad_alloc derives.
    throw;
  } catch (const std::exception& e) {
    return failed(printable(e.what()));
  }
}

// Runs one check in a worker process within its time limit; the worker
// hands its verdict back as JSON in an anonymous file. A worker that dies,
// runs past its limit, or hands back nothing readable fails the check.
Verdict run_in_its_worker(const Check& check, const Context& context) {
  // The descriptor stays open in the worker, which shares it with this process, but MFD_CLOEXEC
  // closes it in any program executed from there.
  const int fd = memfd_create("verdict", MFD_CLOEXEC);
  if (fd < 0) return failed(std::string("cannot make a file for the worker's verdict: ") + std::strerror(errno));
  WorkerLimits limits;
  limits.address_space_bytes = worker_memory::two_modules_address_space_cap;
  limits.time_limit = time_limit_of(check, *context.options);
  std::ostringstream worker_err;
  WorkerEnd end;
  const int status = run_in_worker(
      context.file, limits,
      [&] {
        const std::string text = run_here(check, context).to_json().dump();
        // A write may take only part of the text, so the loop goes on from what was done.
        // Returning 1 on an error makes the status non-zero, and the partial answer is then not
        // parsed.
        for (size_t done = 0; done < text.size();) {
          const ssize_t n = write(fd, text.data() + done, text.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return 1;
          done += size_t(n);
        }
        return 0;
      },
      worker_err, &end);
  const std::string answer = read_fd(fd);
  close(fd);
  // The time limit is looked at before the status and the answer, so a check that was stopped is
  // reported with its limit and the routine it was in.
  if (end.timed_out)
    return failed("did not finish within " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits.time_limit).count()) +
                  " s, its time limit at level " + std::to_string(context.options->level) + " (it was running " +
                  end.routine + ")");
  std::string said = worker_err.str();
  while (!said.empty() && said.back() == '\n') said.pop_back();
  // Keeps the last line the worker printed, without the program's prefix of 11 characters:
  // "a\ngaugehost: b\n" gives "b". With a single line find_last_of answers npos, and npos + 1 is
  // 0, the whole text.
  said = said.substr(said.find_last_of('\n') + 1);
  if (said.rfind("gaugehost: ", 0) == 0) said = said.substr(11);
  try {
    // The empty exception only leads to the handler below, so a bad status, an empty answer and
    // malformed JSON all end in the same kind of failure.
    if (status != 0 || answer.empty()) throw std::runtime_error("");
    return Verdict::from_json(json::parse(answer));
  } catch (const std::exception&) {
    return failed(!said.empty() ? said
                                : "the check's worker ended without a verdict (status " + std::to_string(status) + ")");
  }
}

// A failure's replay is proven before it is printed: run once as printed,
// it must fail the same way. If it does not, the verdict is the validator's
// own error, never the gauge's.
Verdict proven(Verdict v, const Context& context) {
  if (v.kind != Verdict::Kind::fail || !v.replay) return v;
  if (!v.failure) return validator_error("a replay came without the failure it shows: " + v.why);
  // An empty answer means the replay failed the same way; anything else says how it differed.
  const std::string disproof = replay_disproved(context, *v.replay, *v.failure);
  if (disproof.empty()) return v;
  Verdict error = validator_error("the replay of this failure does not show it (" + disproof + ")");
  // The original failure is kept whole, its line and command first in the details, so that the
  // mismatch can be looked into.
  error.details = {"the failure: " + v.why, "the replay:  " + v.replay->command()};
  error.details.insert(error.details.end(), v.details.begin(), v.details.end());
  error.seed = v.seed;
  error.figures = v.figures;
  error.failure = v.failure;
  error.replay = v.replay;
  return error;
}

}  // namespace

std::vector<std::string> check_names() {
  std::vector<std::string> names;
  // On-request checks are left out, so --only refuses their names; command_validate picks them by
  // options.judge.
  for (const Check& c : checks())
    if (!c.on_request) names.push_back(c.name);
  return names;
}

int command_validate(const std::string& file, const LoadOptions& load, const Options& options, std::ostream& out,
                     std::ostream& err) {
  if (options.level < 1 || options.level > 10) {
    err << "gaugehost: --level wants 1 to 10, got " << options.level << "\n";
    return 2;
  }
  const std::vector<std::string> names = check_names();
  for (const std::string& name : options.only) {
    // Names are checked before any folder is made or check run, so a usage error leaves nothing
    // behind.
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      std::string list;
      for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
      err << "gaugehost: --only: no check \"" << printable(name) << "\" (the checks: " << list << ")\n";
      return 2;
    }
  }
  Context context = make_context(file, load, options);
  bool made_replay_dir = false;
  if (options.replay_dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X's in place, so the pattern must be a writable string, and
    // afterwards it holds the folder's real name.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/gaugehost-validate-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      err << "gaugehost: cannot make a folder for the replays under " << pattern << ": " << std::strerror(errno) << "\n";
      return 1;
    }
    context.replay_dir = pattern;
    made_replay_dir = true;
  } else {
    // Made absolute, so that a path built from it does not depend on the directory a replay
    // command is run in.
    context.replay_dir = std::filesystem::absolute(options.replay_dir).lexically_normal().string();
  }

  const auto started = clock::now();
  out << "gaugehost validate " << context.module_path << ": level " << options.level << ", seed " << options.seed
      << "\n";
  out.flush();
  Report report{
      .module = context.module_path, .level = options.level, .seed = options.seed, .entries = {}, .seconds = 0};
  for (const Check& check : checks()) {
    // --only does not touch on-request checks: with --judge and --only heap, both heap and the
    // on-request checks run.
    if (check.on_request ? !options.judge
                         : !options.only.empty() &&
                               std::find(options.only.begin(), options.only.end(), check.name) == options.only.end())
      continue;
    const auto start = clock::now();
    Verdict v = check.on_request ? run_here(check, context) : run_in_its_worker(check, context);
    v = proven(std::move(v), context);
    // The time includes proving the replay, not only the check.
    report.entries.push_back({check.name, std::move(v), ms_since(start) / 1000});
    print_entry(out, report.entries.back());
  }
  report.seconds = ms_since(started) / 1000;
  print_summary(out, report);
  if (made_replay_dir) rmdir(context.replay_dir.c_str());  // only when no replay went there
  auto write = [&](const std::string& path, const std::string& text) {
    if (path.empty()) return true;
    std::ofstream file_out(path, std::ios::binary);
    // The file is closed before its state is tested, so an error that shows only when the buffer
    // is flushed still counts. An empty path means no report was asked for and succeeds.
    file_out << text;
    file_out.close();
    if (!file_out) err << "gaugehost: " << path << ": cannot write the report\n";
    return bool(file_out);
  };
  const bool written =
      write(options.json, report_json(report).dump(2) + "\n") && write(options.junit, report_junit(report));
  // A report that could not be written gives 1 even when the gauge passes.
  return written && report.gauge_passes() ? 0 : 1;
}

}  // namespace gaugehost::validate
