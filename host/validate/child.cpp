#include "validate/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

namespace gaugehost::validate {

namespace {

void write_all(int fd, const std::string& data) {
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

// Exit statuses of the child besides 0.
constexpr int kBodyThrew = 2, kOutOfMemory = 3;

}  // namespace

ChildOutcome in_child(const std::function<std::string()>& body, int timeout_ms, size_t max_answer) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {false, "", std::string("cannot make a pipe: ") + std::strerror(errno)};
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    close(fds[0]);
    close(fds[1]);
    return {false, "", std::string("cannot start a child process: ") + std::strerror(error)};
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    close(fds[0]);
    int status = 0;
    std::string answer;
    try {
      answer = body();
    } catch (const std::bad_alloc&) {
      status = kOutOfMemory;
    } catch (...) {
      status = kBodyThrew;
    }
    if (status == 0) write_all(fds[1], answer);
    _exit(status);
  }
  close(fds[1]);

  ChildOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool cut = false;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      outcome.why = "the session's process did not finish within " + std::to_string(timeout_ms / 1000) + " s";
      cut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, int(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      outcome.why = std::string("cannot wait for the session's process: ") + std::strerror(errno);
      cut = true;
      break;
    }
    if (ready == 0) continue;
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      outcome.why = std::string("cannot read the session's answer: ") + std::strerror(errno);
      cut = true;
      break;
    }
    if (n == 0) break;
    outcome.answer.append(buffer, size_t(n));
    if (outcome.answer.size() > max_answer) {
      outcome.why = "the session's process answered more than " + std::to_string(max_answer >> 20) + " MiB";
      cut = true;
      break;
    }
  }
  close(fds[0]);
  if (cut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    return {false, "", std::string("cannot wait for the session's process: ") + std::strerror(errno)};
  }
  if (cut) return {false, "", outcome.why};
  if (WIFSIGNALED(status))
    return {false, "", std::string("the emulator crashed (") + strsignal(WTERMSIG(status)) + ")"};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return {false, "", code == kOutOfMemory ? "the emulator ran out of memory"
                                            : "the session's process failed for a reason it cannot name"};
  }
  outcome.finished = true;
  return outcome;
}

}  // namespace gaugehost::validate
