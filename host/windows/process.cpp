/*
 * Sets up the process state that host function handlers share and keeps much of it in guest
 * memory. The constructor chooses the heaps and adds the host's DLLs; the C runtime's heap, errno
 * and named data are made at first request and then reused. Captured output is held until a stop
 * quotes it in its fault.
 */
#include "windows/process.h"

#include <algorithm>
#include <cstring>

#include "machine/hex.h"
#include "machine/memory_layout.h"
#include "machine/thread_block.h"

namespace gaugehost::windows {

Process::Process(Machine& machine, std::string library_folder, bool verifying)
    : machine_(machine),
      library_folder_(std::move(library_folder)),
      verifying_(verifying),
      heaps_(verifying ? verifying_heaps(machine) : windows_heaps(machine)) {
  machine_.write32(layout::process_block + offsetof(ProcessBlock, process_heap), heaps_->process_heap());
  add_host_dlls();
  if (verifying_) {
    // Both callbacks capture this, so the Process must outlive any call the machine makes to them.
    machine_.set_memory_describer([this](uint32_t address) { return heaps_->describe(address); });
    machine_.set_return_check([this] { return locks_held_at_return(); });
  }
}

void Process::set_last_error(uint32_t error) {
  machine_.write32(layout::thread_block + offsetof(ThreadBlock, last_error), error);
}

uint32_t Process::last_error() const {
  return machine_.read32(layout::thread_block + offsetof(ThreadBlock, last_error));
}

uint32_t Process::crt_heap() {
  if (!crt_heap_) crt_heap_ = heaps_->create();
  return crt_heap_;
}

uint32_t Process::errno_address() {
  if (!errno_) errno_ = machine_.allocate(4);
  return errno_;
}

void Process::set_errno(uint32_t value) { machine_.write32(errno_address(), value); }

void Process::write_output(std::string_view text) {
  constexpr size_t kept = 4096;
  // Keeps the first 4096 bytes: with 4000 held, a 200-byte text adds 96, and later ones add
  // nothing.
  output_.append(text.substr(0, kept - std::min(kept, output_.size())));
}

uint32_t Process::stream_of(uint32_t file) {
  constexpr uint32_t kFileSize = 32;  // msvcrt's FILE record
  const uint32_t iob = export_of("msvcrt.dll", "_iob");
  // Stdout is at _iob + 32 and stderr at _iob + 64; _iob itself, index 0, is refused.
  for (uint32_t stream : {1u, 2u})
    if (file == iob + stream * kFileSize) return stream;
  throw GuestFault("", 0, "the stream " + hex32(file) + " is not stdout or stderr, the only streams the host opens");
}

void Process::stop_process(const std::string& how) {
  std::string problem = how;
  if (!output_.empty()) {
    std::string shown;
    for (char c : output_.substr(0, 200)) shown += (c == '\n' || c == '\r') ? ' ' : (c >= 0x20 && c < 0x7f ? c : '?');
    problem += "; it wrote: \"" + shown + (output_.size() > 200 ? "...\"" : "\"");
  }
  throw GuestFault("", 0, problem);
}

// Increments before returning, so the first handle is 0x104.
uint32_t Process::new_handle() { return next_handle_ += 4; }

uint32_t Process::data(std::string_view key, uint32_t size, bool writable) {
  // A known key returns its first address, ignoring this call's size and writable.
  if (auto known = data_.find(key); known != data_.end()) return known->second;
  const uint32_t address = machine_.allocate(size, writable);
  data_.emplace(std::string(key), address);
  return address;
}

}  // namespace gaugehost::windows
