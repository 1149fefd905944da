/*
 * Forks a child that runs the body under resource limits, while the parent polls it and turns the
 * way it ended into an exit status. Both share a crash note, which has to exist before the fork:
 * the child's side leaves in it what it was running and whether memory ran out, and the parent
 * reads it after reaping the child, then releases it.
 */
#include "play/worker.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

#include "image/printable.h"
#include "machine/crash_note.h"
#include "machine/worker_memory.h"

namespace gaugehost {
namespace {

// Works for ms below 1000, since tv_nsec must stay under one second: 5 gives 5,000,000 ns.
void nap_ms(long ms) {
  timespec wait{0, ms * 1'000'000};
  nanosleep(&wait, nullptr);
}

// Ends in _exit, so the child never returns into the caller's code and runs no exit handlers
// copied from the parent.
[[noreturn]] void run_worker(const WorkerLimits& limits, crash_note::Note* note, pid_t parent,
                             const std::function<int()>& body) {
  // The worker ends with its parent, however the parent ends.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A parent that died before the prctl call sends no death signal; the changed parent pid shows
  // it.
  if (getppid() != parent) _exit(1);
  crash_note::attach(note);
  if (!limits.die_at.empty()) crash_note::die_at(limits.die_at);
  rlimit space{limits.address_space_bytes, limits.address_space_bytes};
  setrlimit(RLIMIT_AS, &space);
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  int status = 1;
  try {
    status = body();
  } catch (const std::bad_alloc&) {
    // Status 1 can also be the body's own result, so this flag tells the parent that memory ran
    // out.
    note->out_of_memory = true;
    status = 1;
  } catch (const std::exception& e) {
    std::cerr << "gaugehost: the emulator's worker failed: " << printable(e.what()) << "\n";
    status = 1;
  } catch (...) {
    std::cerr << "gaugehost: the emulator's worker failed for a reason it cannot name\n";
    status = 1;
  }
  // _exit flushes nothing, so output still buffered would be lost.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace

int run_in_worker(const std::string& file, const WorkerLimits& limits, const std::function<int()>& body,
                  std::ostream& err, WorkerEnd* end) {
  // Text still buffered at the fork would be copied into the child and printed twice.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  crash_note::Note* note = crash_note::create();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    crash_note::release(note);
    err << "gaugehost: " << file << ": cannot start the emulator's worker process: " << std::strerror(errno) << "\n";
    return 1;
  }
  if (pid == 0) run_worker(limits, note, parent, body);

  // Wait for the worker, looking at its memory and the time every few milliseconds.
  const auto started = std::chrono::steady_clock::now();
  int status = 0;
  bool over_memory = false, over_time = false;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      // The worker's status is lost (a parent that ignores SIGCHLD has the
      // kernel reap it, and waitpid answers ECHILD): what it did is unknown,
      // so the command fails.
      const int error = errno;
      crash_note::release(note);
      err << "gaugehost: " << file << ": cannot wait for the emulator's worker process: " << std::strerror(error)
          << "\n";
      return 1;
    }
    // The flag prevents a second kill and keeps the reason, which SIGKILL alone would not tell.
    // The loop goes on until waitpid reaps the worker.
    if (!over_memory && worker_memory::process_bytes(pid).resident > limits.resident_bytes) {
      over_memory = true;
      kill(pid, SIGKILL);
    }
    if (!over_time && limits.time_limit.count() > 0 && std::chrono::steady_clock::now() - started > limits.time_limit) {
      over_time = true;
      kill(pid, SIGKILL);
    }
    nap_ms(5);
  }

  const std::string routine = printable(crash_note::read(note));
  const bool out_of_memory = note->out_of_memory;
  crash_note::release(note);
  if (end) *end = WorkerEnd{.timed_out = over_time, .routine = routine};
  // Tested before memory, so a worker over both limits is reported as timed out.
  if (over_time) {
    err << "gaugehost: " << file << ": the emulator's worker ran past its time limit ("
        << std::chrono::duration_cast<std::chrono::seconds>(limits.time_limit).count() << " s) while running "
        << routine << "\n";
    return 1;
  }
  const std::string megabytes = std::to_string(limits.resident_bytes >> 20) + " MiB";
  if (over_memory || out_of_memory) {
    err << "gaugehost: " << file << ": the emulator went over its memory cap (" << megabytes
        << ") while running " << routine << "\n";
    return 1;
  }
  // A closed output pipe ends a command as it always has, without a word.
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) {
    // The default action is restored first, so that raise ends this process even where SIGPIPE was
    // ignored.
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
  }
  if (WIFSIGNALED(status)) {
    err << "gaugehost: " << file << ": the emulator crashed while running " << routine << "\n";
    return 1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace gaugehost
