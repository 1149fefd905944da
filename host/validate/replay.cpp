/*
 * Turns a failing scenario into a short replay and then tests that replay's command. shrink_into
 * plays candidates through the caller's function, writes the surviving lines and fills in the
 * verdict. replay_disproved runs the resulting command as a real process, picks the failure out of
 * its stderr and compares it with the expected one, so both halves rest on Failure's equality.
 */
#include "validate/replay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "image/printable.h"
#include "validate/figures.h"

namespace gaugehost::validate {

namespace {

// status and signal mean something only when finished is true; otherwise why holds the reason.
struct Ran {
  bool finished = false;
  int status = 0;       // the exit status, when it exited
  int signal = 0;       // the signal that ended it, when one did
  std::string err;      // what it wrote on stderr, at most kMaxErr bytes
  std::string why;      // when it could not be run or waited for
};

constexpr size_t kMaxErr = size_t(1) << 20;

// Runs `argv` as a child process with stdout thrown away and stderr kept,
// for at most `limit`.
Ran run_words(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  Ran ran;
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the new program; the copy dup2 makes as its stderr
  // does not carry the flag and stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ran.why = std::string("cannot make a pipe: ") + std::strerror(errno);
    return ran;
  }
  // Built before the fork, so the child need not allocate. The pointers reach into argv's strings,
  // which outlive the call.
  std::vector<char*> words;
  for (const std::string& w : argv) words.push_back(const_cast<char*>(w.c_str()));
  words.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    ran.why = std::string("cannot start the replay: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return ran;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then the death signal would never
    // come; a changed parent id shows it.
    if (getppid() != parent) _exit(127);
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(fds[1], STDERR_FILENO) < 0) _exit(127);
    execv(words[0], words.data());
    _exit(127);
  }
  // While the parent held a write end itself, read would never report the end of the output.
  close(fds[1]);
  const auto deadline = clock::now() + limit;
  char buffer[4096];
  bool late = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) {
      late = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, int(std::min<long long>(left, 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past the cap the output is still read but dropped, so a talkative child does not block on a
    // full pipe.
    if (ran.err.size() < kMaxErr) ran.err.append(buffer, size_t(n));
  }
  close(fds[0]);
  // The kill comes before waitpid, which would otherwise wait for a child that is past its limit.
  if (late) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    ran.why = std::string("cannot wait for the replay: ") + std::strerror(errno);
    return ran;
  }
  if (late) {
    ran.why = "it did not end within " + std::to_string(limit.count() / 1000) + " s";
    return ran;
  }
  ran.finished = true;
  if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ran.signal = WTERMSIG(status);
  return ran;
}

// The line a failing run ends with: its last line on stderr that is not a warning.
std::string failure_line(const std::string& err) {
  std::string last;
  size_t at = 0;
  while (at < err.size()) {
    // A last line without a newline gives npos, which min turns into the text's end; the step past
    // it then ends the loop.
    const size_t end = std::min(err.find('\n', at), err.size());
    const std::string line = err.substr(at, end - at);
    if (!line.empty() && line.find(": warning: ") == std::string::npos) last = line;
    at = end + 1;
  }
  return last;
}

}  // namespace

void shrink_into(Verdict& verdict, const Context& context, const std::string& name, const std::string& header,
                 const std::vector<std::string>& lines, bool moved, const Failure& failure, const PlayAt& play_at,
                 const Settings& settings) {
  const auto start = clock::now();
  // A candidate that fails in another way counts as not failing, so the shrink cannot drift to a
  // different failure.
  const Shrunk shrunk = shrink(lines, moved, [&](const std::string& scenario, bool at_moved) {
    const Played p = play_at(scenario, at_moved);
    return p.failure && *p.failure == failure;
  });
  const std::string size =
      "shrunk from " + std::to_string(lines.size()) + " lines to " + std::to_string(shrunk.lines.size());
  const std::string path = write_replay(context, name, {header, size}, shrunk.lines);
  verdict.failure = failure;
  // The moved base is named only if the shrunk lines still need it; context.moved must hold a
  // value in that case.
  verdict.replay = replay_of(context, path, shrunk.moved ? *context.moved : context.base, settings);
  verdict.figures["shrunk_from_lines"] = lines.size();
  verdict.figures["shrunk_to_lines"] = shrunk.lines.size();
  verdict.figures["shrink_plays"] = shrunk.plays;
  verdict.figures["shrink_candidates_refused"] = shrunk.refused;
  verdict.figures["shrink_ms"] = rounded(ms_since(start), 1);
  verdict.details.push_back(size + " in " + std::to_string(shrunk.plays) + " plays (" + std::to_string(shrunk.refused) +
                            " candidates the host could not play left out)");
}

std::string replay_disproved(const Context& context, const Replay& replay, const Failure& expected) {
  // Long enough for a load and a few lines, each call within its deadline.
  const auto limit = std::chrono::milliseconds(60'000 + 10 * uint64_t(context.load.deadline_ms));
  const Ran ran = run_words(replay.argv, limit);
  if (!ran.finished) return "run as printed, " + ran.why;
  if (ran.signal) return "run as printed, it was ended by signal " + std::to_string(ran.signal);
  if (ran.status == 0) return "run as printed, it passed";
  const std::string line = failure_line(ran.err);
  // The printed line is read back into a Failure with the replay's own base, so it can be compared
  // with the expected one. The command must have at least three words, or at(2) throws.
  const Failure got = Failure::of_printed(line, replay.argv.at(2), replay.scenario, replay.base, context.image_size);
  if (got == expected) return "";
  return "run as printed, it failed otherwise (" + got.text() + ", not " + expected.text() + "): " + printable(line);
}

}  // namespace gaugehost::validate
