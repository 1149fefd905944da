// What the emulator is running, kept where it survives a crash of the process
// that runs it. A process that runs module code in a worker process maps a
// note shared with that worker before forking it; the worker's machine names
// every routine in the note before it calls it, so when the worker dies of a
// signal the parent can still say what it was running.
//
// Without an attached note (the default, one process) noting costs a check.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gaugehost::crash_note {

// A fixed-size record in memory shared between a parent and its workers.
struct Note {
  static constexpr size_t capacity = 160;
  char routine[capacity];  // NUL-terminated, always
  bool out_of_memory;      // the worker ran out of memory and ended itself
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

// Test aid for the worker path: set() raises SIGSEGV in this process when
// it is about to note `routine`.
void die_at(std::string_view routine);

// In the parent after the worker died: the routine it was running, or
// "loading the module" when it never reached one.
std::string read(const Note* note);

}  // namespace gaugehost::crash_note
