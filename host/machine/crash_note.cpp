/*
 * Writes progress marks into a shared memory page and reads them back after the writing process
 * has died. The parent makes the page, and the worker passes its mapping to attach(), without
 * which the marking calls return at once. For each call set() stores the name and the module side,
 * then returned() or run_ended() moves the side on. read(), side() and request() take the note as
 * an argument, so the parent need not attach it.
 */
#include "machine/crash_note.h"

#include <signal.h>
#include <sys/mman.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace gaugehost::crash_note {

namespace {
std::atomic<Note*> attached{nullptr};
std::string dying_at, dying_after;

// A store the code after it cannot be moved above, as a signal handler in
// this thread would see it: a crash there finds it done.
template <typename T>
void mark(T& field, T value) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  *static_cast<volatile T*>(&field) = value;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

template <typename T>
T seen(const T& field) {
  return *static_cast<const volatile T*>(&field);
}

}  // namespace

Note* create() {
  void* page = mmap(nullptr, sizeof(Note), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) throw std::bad_alloc();
  return new (page) Note{};
}

Note* create_in_file(int& fd) {
  fd = memfd_create("crash-note", MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("cannot make a crash note: ") + std::strerror(errno));
  // A new memory file is empty: without ftruncate the mapping would have no bytes behind it, and
  // the first store would raise SIGBUS.
  Note* note = ftruncate(fd, sizeof(Note)) == 0 ? map(fd) : nullptr;
  if (!note) {
    close(fd);
    fd = -1;
    throw std::runtime_error(std::string("cannot map a crash note: ") + std::strerror(errno));
  }
  return new (note) Note{};
}

Note* map(int fd) {
  // No Note is constructed here, so mapping a file already in use keeps what it holds.
  void* page = mmap(nullptr, sizeof(Note), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return page == MAP_FAILED ? nullptr : static_cast<Note*>(page);
}

void release(Note* note) {
  if (note) munmap(note, sizeof(Note));
}

void attach(Note* note) { attached.store(note); }

void die_at(std::string_view routine) { dying_at = routine; }
void die_after(std::string_view routine) { dying_after = routine; }

void set(std::string_view routine) {
  Note* note = attached.load();
  if (!note) return;
  // Longer names are cut to leave room for the NUL: of 200 bytes, 159 are kept and the NUL goes at
  // index 159.
  const size_t length = routine.size() < Note::capacity - 1 ? routine.size() : Note::capacity - 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(note->routine, routine.data(), length);
  note->routine[length] = '\0';
  mark(note->side, Side::module);
  if (!dying_at.empty() && routine == dying_at) raise(SIGSEGV);
}

void returned() {
  Note* note = attached.load();
  if (!note) return;
  mark(note->side, Side::after_return);
  if (!dying_after.empty() && dying_after == note->routine) raise(SIGSEGV);
}

void run_ended() {
  Note* note = attached.load();
  // A routine that returned has already set after_return, which must stay; only a side still at
  // module means it was stopped.
  if (note && seen(note->side) == Side::module) mark(note->side, Side::after_fault);
}

void begin_request(uint64_t number) {
  Note* note = attached.load();
  if (!note) return;
  mark(note->request, number);
  // Emptying the name makes read() answer "loading the module" until the next set().
  mark(note->routine[0], '\0');
  mark(note->side, Side::module);
}

std::string read(const Note* note) {
  if (!note || note->routine[0] == '\0') return "loading the module";
  return std::string(note->routine, strnlen(note->routine, Note::capacity));
}

Side side(const Note* note) { return note ? seen(note->side) : Side::module; }
uint64_t request(const Note* note) { return note ? seen(note->request) : 0; }

}  // namespace gaugehost::crash_note
