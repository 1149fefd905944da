// What the emulator is running, kept where it survives a crash of the process
// that runs it. A process that runs module code in a worker process maps a
// note shared with that worker before forking it; the worker's machine names
// every routine in the note before it calls it and marks when the routine
// came back to the host's code, so when the worker dies of a signal the
// parent can still say what it was running, and on which side. A worker that
// answers numbered requests notes the number of the one it took up.
//
// Every mark is a few stores into the shared page, kept in program order
// with a signal fence, so that a crash at any instruction finds the note as
// the code before it left it; nothing locks or allocates.
//
// Without an attached note (the default, one process) noting costs a check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gaugehost::crash_note {

// Which side was running at the last mark. Zero, a fresh note's, is the
// module's side: before the first routine that is the module's loading.
enum class Side : uint8_t {
  module,        // the routine named runs (with the host functions it calls)
  after_return,  // the routine returned: the host's own code runs
  after_fault,   // the host stopped the routine (a fault, the budget, the deadline): the host's code runs
};

// A fixed-size record in memory shared between a parent and its workers.
struct Note {
  static constexpr size_t capacity = 160;
  char routine[capacity];  // NUL-terminated, always; empty until the first routine
  bool out_of_memory;      // the worker ran out of memory and ended itself
  Side side;               // which side ran at the last mark
  uint64_t request;        // the number of the request the worker took up last (0: none, its start)
};

// Maps a fresh zeroed Note shared with every process forked afterwards.
// Release it with release() in the parent once the worker is gone.
Note* create();
void release(Note* note);

// The same in a memory file, for a worker started by executing a program:
// the worker gets `fd` and maps the note with map(). Throws
// std::runtime_error when the file cannot be made.
Note* create_in_file(int& fd);
// Maps the note in the memory file `fd`; null when it cannot.
Note* map(int fd);

// In the worker: the note this process's machines write into (null: none).
void attach(Note* note);

// Called before every call into the module: "gauge_update", "handler of area 5".
void set(std::string_view routine);
// The routine noted last came back to the host.
void returned();
// The emulator's run is over: a routine that did not return was stopped.
void run_ended();
// A worker took up request `number`: no routine of it has run yet.
void begin_request(uint64_t number);

// Test aids for the worker path: this process raises SIGSEGV about to note
// `routine` (die_at), or in the host's code just after `routine` returned
// (die_after).
void die_at(std::string_view routine);
void die_after(std::string_view routine);

// In the parent after the worker died: the routine it was running, or
// "loading the module" when it never reached one.
std::string read(const Note* note);
// The same note's side and request.
Side side(const Note* note);
uint64_t request(const Note* note);

}  // namespace gaugehost::crash_note
