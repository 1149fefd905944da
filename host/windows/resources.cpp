// What the process's modules hold, counted and named for the verifier: heap
// blocks, TLS slots, critical sections and the C runtime's locks. A module
// holds nothing across its return to the host but what it means to keep; a
// lock held then would make the panel host's other threads wait forever, and
// a block or a slot still held after the unload is lost with every load.
#include <algorithm>

#include "machine/hex.h"
#include "windows/process.h"

namespace gaugehost::windows {

std::string call_site_text(const Machine& machine, uint32_t* site) {
  const std::optional<Machine::HostCallSite> call = machine.host_call_site();
  if (site) *site = call ? call->return_address : 0;
  if (!call) return "by the host";
  const std::string function = call->function.substr(call->function.find('!') + 1);
  return "by " + function + " at " + hex32(call->return_address) + " in " +
         machine.routine_at(call->routine, call->return_address);
}

Process::Site Process::call_site() const {
  Site site;
  site.text = call_site_text(machine_, &site.address);
  return site;
}

Process::Resources Process::resources() const {
  Resources r;
  for (const Heaps::Block& block : heaps_->live()) {
    ++r.blocks;
    r.bytes += block.size;
  }
  r.tls_slots = size_t(std::count(tls_in_use.begin(), tls_in_use.end(), true));
  r.locks_held = lock_sites.size() + crt_lock_sites.size();
  return r;
}

std::string Process::locks_held_at_return() const {
  if (!lock_sites.empty()) {
    const auto& [section, site] = *lock_sites.begin();
    return "returned holding a critical section: the one at " + hex32(section) + machine_.describe(section) +
           ", entered " + site.text + "; the panel host's other threads would wait for it forever";
  }
  if (!crt_lock_sites.empty()) {
    const auto& [lock, site] = *crt_lock_sites.begin();
    return "returned holding a lock of the C runtime: lock " + std::to_string(lock) + ", taken " + site.text +
           "; the panel host's other threads would wait for it forever";
  }
  return "";
}

void Process::mark_loaded() {
  blocks_at_load_ = heaps_->given_out();
  tls_at_load_.clear();
  for (const auto& [index, site] : tls_sites) tls_at_load_.insert(index);
}

void Process::check_unloaded() const {
  if (!verifying_) return;
  std::vector<Heaps::Block> blocks = heaps_->live();
  std::erase_if(blocks, [&](const Heaps::Block& block) { return block.number <= blocks_at_load_; });
  if (!blocks.empty()) {
    uint64_t bytes = 0;
    for (const Heaps::Block& block : blocks) bytes += block.size;
    const Heaps::Block& first = blocks.front();
    throw GuestFault("the unload", first.site,
                     "heap blocks left after the unload: " + std::to_string(blocks.size()) + " (" +
                         std::to_string(bytes) + " bytes) of those allocated from module_init on, lost with every "
                         "load of the gauge; the oldest, of " + std::to_string(first.size) + " bytes at " +
                         hex32(first.address) + ", allocated " + first.allocated);
  }
  std::vector<std::pair<uint32_t, Site>> slots;
  for (const auto& [index, site] : tls_sites)
    if (!tls_at_load_.contains(index)) slots.emplace_back(index, site);
  if (!slots.empty()) {
    const auto& [index, site] = slots.front();
    throw GuestFault("the unload", site.address,
                     "TLS slots left after the unload: " + std::to_string(slots.size()) +
                         " of those allocated from module_init on, lost with every load of the gauge; the first, "
                         "slot " + std::to_string(index) + ", allocated " + site.text);
  }
}

}  // namespace gaugehost::windows
