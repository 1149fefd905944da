/*
 * Starts a worker with one end of a socket pair and a shared note, and learns how it ended.
 * start_worker_process() forks, and become_worker() prepares the child's signals and descriptors
 * before the exec. Ending takes two steps: await_end() reads the cause while the pid stays
 * reserved, then reap() frees it.
 */
#include "serve/worker_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace gaugehost {

namespace {

std::runtime_error failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void become_worker(const char* program, char* const argv[], pid_t parent, int channel, int note_fd) {
  struct sigaction ignore {}, fallback {};
  ignore.sa_handler = SIG_IGN;
  fallback.sa_handler = SIG_DFL;
  ::sigaction(SIGINT, &ignore, nullptr);  // SIG_IGN survives the exec
  ::sigaction(SIGTERM, &fallback, nullptr);
  ::sigaction(SIGPIPE, &fallback, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A parent that died before the prctl() call would cause no signal, so the child checks that it
  // still has the same parent.
  if (::getppid() != parent) _exit(0);
  // Both above the two wanted numbers first, so neither move overwrites the other.
  int high_channel = ::fcntl(channel, F_DUPFD, 10);
  int high_note = ::fcntl(note_fd, F_DUPFD, 10);
  if (high_channel < 0 || high_note < 0) _exit(127);
  // The copies made by dup2() are not close-on-exec, so these two survive the exec although the
  // socket pair was made with SOCK_CLOEXEC.
  if (::dup2(high_channel, kChannelFd) < 0 || ::dup2(high_note, kNoteFd) < 0) _exit(127);
  ::close_range(kNoteFd + 1, ~0U, 0);
  ::execv(program, argv);
  _exit(127);
}

}  // namespace

WorkerProcess start_worker_process(const std::string& program) {
  WorkerProcess worker;
  int note_fd = -1;
  worker.note = crash_note::create_in_file(note_fd);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    auto error = failure("cannot make a channel to a gauge worker");
    crash_note::release(worker.note);
    ::close(note_fd);
    throw error;
  }
  // Everything the child needs, made before the fork.
  const std::string path = program.empty() ? "/proc/self/exe" : program;
  std::string name = program.empty() ? "gaugehost" : program, mode = kWorkerMode;
  char* argv[] = {name.data(), mode.data(), nullptr};
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) become_worker(path.c_str(), argv, parent, ends[1], note_fd);
  // Kept because the close() calls below may overwrite errno before failure() turns it into text.
  int fork_errno = errno;
  ::close(ends[1]);
  ::close(note_fd);
  if (pid < 0) {
    ::close(ends[0]);
    crash_note::release(worker.note);
    errno = fork_errno;
    throw failure("cannot start a gauge worker");
  }
  worker.pid = pid;
  worker.channel = ends[0];
  return worker;
}

ProcessEnd await_end(pid_t pid) {
  siginfo_t info{};
  int result;
  // WNOWAIT leaves the ended process as a zombie, which is what keeps its pid from being reused.
  do result = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
  while (result < 0 && errno == EINTR);
  ProcessEnd end;
  if (result < 0) {
    end.error = std::strerror(errno);
    return end;
  }
  end.known = true;
  end.signalled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
  // si_status holds the signal's number when `signalled` is set, and the exit status otherwise.
  end.number = info.si_status;
  return end;
}

void reap(pid_t pid) {
  // WNOHANG makes this return without reaping if the process still runs, so await_end() has to
  // come first.
  while (::waitpid(pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
  }
}

std::string signal_name(int signal) {
  // The abbreviation comes without its prefix, as "KILL", and is null for a number that has none,
  // which is then shown as "signal N".
  const char* name = sigabbrev_np(signal);
  return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

bool is_crash(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGABRT ||
         signal == SIGTRAP || signal == SIGSYS;
}

}  // namespace gaugehost
