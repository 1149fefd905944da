// A gauge's worker as a process: started by executing the worker program
// (gaugehost itself, in its worker mode) with only the descriptors it needs,
// then waited for and reaped. The server is multi-threaded, so the child
// between fork and exec makes only async-signal-safe calls and allocates
// nothing.
//
// The child gets the channel at kChannelFd and the crash note's memory file
// at kNoteFd; every other descriptor but the standard streams is closed.
// Ctrl-C in the terminal is the server's to handle (it ends the workers
// itself), and the server's death ends the worker.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "machine/crash_note.h"

namespace gaugehost {

constexpr int kChannelFd = 3;
constexpr int kNoteFd = 4;
// The command-line word that runs gaugehost as a worker: `gaugehost gauge-worker`.
constexpr const char* kWorkerMode = "gauge-worker";
// The request the server sends an idle worker as it stops: the host closing,
// so the module unloads. No request of the page names it (a request's path
// holds no space).
constexpr const char* kUnloadRequest = "unload at stop";

struct WorkerProcess {
  pid_t pid = -1;
  int channel = -1;  // the server's end: a stream socket, close-on-exec
  crash_note::Note* note = nullptr;
};

// Starts `program` in worker mode; "": this program (gaugehost in the
// server), executed through /proc/self/exe, so a build that rewrote the
// file meanwhile does not change what the workers run. Throws
// std::runtime_error with one line when it cannot; a program that cannot
// be executed ends with status 127.
WorkerProcess start_worker_process(const std::string& program);

// How a process ended, or why that could not be learnt.
struct ProcessEnd {
  bool known = false;
  bool signalled = false;
  int number = 0;     // the exit status, or the signal
  std::string error;  // when not known: why waiting failed
};

// Waits until the process has ended, without reaping it: its pid stays its
// own, so a kill() from another thread meanwhile cannot reach another
// process. Call reap() afterwards. Kill the process first: its exit status
// is fixed once it began to end, so a kill after its channel closed does
// not change what it ended with.
ProcessEnd await_end(pid_t pid);
void reap(pid_t pid);

std::string signal_name(int signal);  // "SIGKILL"
// Signals the kernel sends a process for what it did itself.
bool is_crash(int signal);

}  // namespace gaugehost
