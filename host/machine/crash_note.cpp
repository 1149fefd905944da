#include "machine/crash_note.h"

#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <new>

namespace gaugehost::crash_note {

namespace {
std::atomic<Note*> attached{nullptr};
std::string dying_at;
}

Note* create() {
  void* page = mmap(nullptr, sizeof(Note), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) throw std::bad_alloc();
  return new (page) Note{};
}

void release(Note* note) {
  if (note) munmap(note, sizeof(Note));
}

void attach(Note* note) { attached.store(note); }

void die_at(std::string_view routine) { dying_at = routine; }

void set(std::string_view routine) {
  Note* note = attached.load();
  if (!note) return;
  const size_t length = routine.size() < Note::capacity - 1 ? routine.size() : Note::capacity - 1;
  std::memcpy(note->routine, routine.data(), length);
  note->routine[length] = '\0';
  if (!dying_at.empty() && routine == dying_at) raise(SIGSEGV);
}

std::string read(const Note* note) {
  if (!note || note->routine[0] == '\0') return "loading the module";
  return std::string(note->routine, strnlen(note->routine, Note::capacity));
}

}  // namespace gaugehost::crash_note
