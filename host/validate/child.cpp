/*
 * Runs functions in forked children and brings back the string each returns, or the reason there
 * is none. A child writes its answer to a pipe and tells by its exit status how the function
 * ended. The parent polls all the pipes against one deadline, and kills a child that is late,
 * answers too much or cannot be read. Only when every pipe is closed does it wait for the
 * children, since a child with a long answer blocks on a full pipe until someone reads it.
 */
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

#include "image/printable.h"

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

struct Running {
  // Stays -1 when no child was started; outcome.why then already holds the reason, and finish
  // returns it as it is.
  pid_t pid = -1;
  int fd = -1;       // the read end of the child's pipe; -1 once closed
  bool cut = false;  // ended by this process (late, too big, unreadable)
  ChildOutcome outcome;
};

Running start(const std::function<std::string()>& body) {
  Running r;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    r.outcome.why = std::string("cannot make a pipe: ") + std::strerror(errno);
    return r;
  }
  // Text still buffered would be copied into the child by fork, and come out twice if the body
  // flushed it.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    close(fds[0]);
    close(fds[1]);
    r.outcome.why = std::string("cannot start a child process: ") + std::strerror(error);
    return r;
  }
  if (pid == 0) {
    // The signal is sent only for a parent that dies after this call; the getppid test catches one
    // that died before it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    close(fds[0]);
    int status = 0;
    std::string answer;
    try {
      answer = body();
    } catch (const std::bad_alloc&) {
      status = kOutOfMemory;
    } catch (const std::exception& e) {
      // What went wrong goes back in place of the answer.
      status = kBodyThrew;
      answer = e.what();
    } catch (...) {
      status = kBodyThrew;
      answer = "an exception that is not a std::exception";
    }
    if (status != kOutOfMemory) write_all(fds[1], answer);
    // _exit skips the exit handlers and static destructors the child inherited from the parent.
    _exit(status);
  }
  // The parent must drop its write end, and before the next fork: while any process holds it, read
  // never reports the end of the answer.
  close(fds[1]);
  r.pid = pid;
  r.fd = fds[0];
  return r;
}

// An empty why is the normal end of an answer. Any other marks the child as cut and kills it;
// finish still has to reap it.
void stop_reading(Running& r, std::string why) {
  close(r.fd);
  r.fd = -1;
  if (!why.empty()) {
    r.cut = true;
    r.outcome.why = std::move(why);
    kill(r.pid, SIGKILL);
  }
}

ChildOutcome finish(Running& r) {
  if (r.pid < 0) return r.outcome;
  int status = 0;
  while (waitpid(r.pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    return {false, "", std::string("cannot wait for the session's process: ") + std::strerror(errno)};
  }
  // Tested before the signal, or the SIGKILL sent by stop_reading would be told as a crash of the
  // emulator.
  if (r.cut) return {false, "", r.outcome.why};
  if (WIFSIGNALED(status))
    return {false, "", std::string("the emulator crashed (") + strsignal(WTERMSIG(status)) + ")"};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == kOutOfMemory) return {false, "", "the emulator ran out of memory"};
    if (code == kBodyThrew) return {false, "", "the session's process failed: " + printable(r.outcome.answer)};
    return {false, "", "the session's process ended with status " + std::to_string(code)};
  }
  r.outcome.finished = true;
  return r.outcome;
}

}  // namespace

// The outcomes come back in the order of the bodies. The time allowed starts once the last child
// is forked and is shared, not given to each in turn.
std::vector<ChildOutcome> in_children(const std::vector<std::function<std::string()>>& bodies, int timeout_ms,
                                      size_t max_answer) {
  std::vector<Running> running;
  for (const auto& body : bodies) running.push_back(start(body));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buffer[65536];
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<Running*> owners;
    for (Running& r : running)
      if (r.fd >= 0) {
        waiting.push_back({r.fd, POLLIN, 0});
        owners.push_back(&r);
      }
    if (waiting.empty()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      for (Running* r : owners)
        stop_reading(*r, "the session's process did not finish within " + std::to_string(timeout_ms / 1000) + " s");
      break;
    }
    // When the time runs out poll returns 0 with no revents set, and the next round finds the
    // deadline passed.
    const int ready = poll(waiting.data(), waiting.size(), int(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      const std::string why = std::string("cannot wait for the session's process: ") + std::strerror(errno);
      for (Running* r : owners) stop_reading(*r, why);
      break;
    }
    for (size_t i = 0; i < waiting.size(); ++i) {
      // A closed pipe may show as POLLHUP without POLLIN, so any event leads to a read, which then
      // returns 0.
      if (!waiting[i].revents) continue;
      Running& r = *owners[i];
      const ssize_t n = read(r.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) stop_reading(r, std::string("cannot read the session's answer: ") + std::strerror(errno));
      else if (n == 0) stop_reading(r, "");
      else if (r.outcome.answer.append(buffer, size_t(n)).size() > max_answer)
        stop_reading(r, "the session's process answered more than " + std::to_string(max_answer >> 20) + " MiB");
    }
  }
  std::vector<ChildOutcome> outcomes;
  for (Running& r : running) outcomes.push_back(finish(r));
  return outcomes;
}

ChildOutcome in_child(const std::function<std::string()>& body, int timeout_ms, size_t max_answer) {
  return in_children({body}, timeout_ms, max_answer).front();
}

}  // namespace gaugehost::validate
