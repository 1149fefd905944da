// Calls into the guest, and the checks that the called routine kept the
// stdcall convention.
//
// The frame: arguments first to last above the return address, ESP at entry
// placed so that ESP = 4k (mod 16). The return address is never 0: it is the
// stop address in host code, where the emulator is told to end the run, or,
// for routines returning a double, the float trampoline, which records the
// x87 environment as the routine left it, pops ST(0) into a host slot and
// jumps to the stop address.
#include <array>
#include <cstring>

#include "machine/crash_note.h"
#include "machine/hex.h"
#include "machine/machine_impl.h"

namespace gaugehost {
namespace {

// Distinct values for the callee-saved registers, in a page nothing maps, so
// that a routine that loses one and then uses it as a pointer faults too.
struct SavedRegister {
  int id;
  const char* name;
  uint32_t marker;
};
constexpr std::array<SavedRegister, 4> saved_registers{{
    {UC_X86_REG_EBX, "EBX", 0xbeef0b0b},
    {UC_X86_REG_ESI, "ESI", 0xbeef0e51},
    {UC_X86_REG_EDI, "EDI", 0xbeef0ed1},
    {UC_X86_REG_EBP, "EBP", 0xbeef0ebb},
}};

constexpr uint32_t eflags_at_entry = 0x00000202;  // IF and the always-one bit; DF clear
constexpr uint32_t eflags_direction = 0x00000400;
constexpr uint16_t x87_control_at_entry = 0x027f;  // all exceptions masked, 53-bit precision, round to nearest
constexpr uint16_t x87_tags_empty = 0xffff;
constexpr uint32_t frame_headroom = 0x100;  // kept free above the frame, below the top guard

// Registers in use in the x87 tag word (two bits per register, 11 = empty).
unsigned x87_depth(uint16_t tag_word) {
  unsigned depth = 0;
  for (unsigned reg = 0; reg < 8; ++reg) depth += ((tag_word >> (2 * reg)) & 3) != 3;
  return depth;
}

std::string values(unsigned count) { return std::to_string(count) + (count == 1 ? " value" : " values"); }

}  // namespace

void Machine::Impl::on_instruction(uint32_t address) {
  const bool host = address >= layout::host_code_begin && address < layout::host_code_end;
  if (host && address < layout::stubs_begin) return;  // the float trampoline is the host's work, not the routine's
  if (++executed > limit) {
    uc_emu_stop(uc);
    return;
  }
  if (!host) last_guest = address;
}

bool Machine::Impl::on_bad_access(uc_mem_type type, uint32_t address, int) {
  const uint32_t eip = reg(UC_X86_REG_EIP);
  const std::string at = hex32(address) + space.where(address);
  switch (type) {
    case UC_MEM_READ_UNMAPPED: stop(eip, "read of unmapped memory at " + at); break;
    case UC_MEM_WRITE_UNMAPPED: stop(eip, "write to unmapped memory at " + at); break;
    case UC_MEM_READ_PROT: stop(eip, "read of unreadable memory at " + at); break;
    case UC_MEM_WRITE_PROT: stop(eip, "write to read-only memory at " + at); break;
    case UC_MEM_FETCH_UNMAPPED:
      stop(eip, "jump to unmapped address " + at + " after the instruction at " + hex32(last_guest));
      break;
    case UC_MEM_FETCH_PROT:
      stop(eip, "jump to non-executable address " + at + " after the instruction at " + hex32(last_guest));
      break;
    default: stop(eip, "bad memory access at " + at); break;
  }
  return false;
}

void Machine::Impl::on_invalid_instruction() {
  const uint32_t eip = reg(UC_X86_REG_EIP);
  std::string problem = "invalid instruction";
  uint8_t code[4];
  if (uc_mem_read(uc, eip, code, sizeof code) == UC_ERR_OK) {
    char bytes[16];
    std::snprintf(bytes, sizeof bytes, "%02x %02x %02x %02x", code[0], code[1], code[2], code[3]);
    problem += std::string(" (code bytes ") + bytes + ")";
  }
  stop(eip, problem);
}

CallOutcome Machine::call(uint32_t address, std::span<const GuestArg> args, Returns returns, std::string_view routine) {
  Impl& m = *impl_;
  if (m.running)
    throw std::logic_error("call of " + std::string(routine) + " from inside host function code: guest calls do not nest");

  // Return address, then the arguments, first argument lowest.
  std::vector<uint8_t> frame(4);
  for (const GuestArg& arg : args) {
    const size_t at = frame.size();
    if (const uint32_t* word = std::get_if<uint32_t>(&arg)) {
      frame.resize(at + 4);
      std::memcpy(frame.data() + at, word, 4);
    } else {
      frame.resize(at + 8);
      std::memcpy(frame.data() + at, &std::get<double>(arg), 8);
    }
  }
  if (frame.size() > layout::stack_size / 2)
    throw std::invalid_argument("arguments of " + std::string(routine) + " take " + std::to_string(frame.size()) +
                                " bytes, more than the stack allows");
  const uint32_t return_address = returns == Returns::floating ? layout::float_trampoline : layout::stop_address;
  std::memcpy(frame.data(), &return_address, 4);
  const uint32_t esp = ((layout::stack_end - frame_headroom - uint32_t(frame.size())) & ~15u) + 4 * m.stack_alignment;
  const uint32_t esp_after_return = esp + uint32_t(frame.size());
  uc_mem_write(m.uc, esp, frame.data(), frame.size());

  m.set_reg(UC_X86_REG_ESP, esp);
  for (const SavedRegister& saved : saved_registers) m.set_reg(saved.id, saved.marker);
  m.set_reg(UC_X86_REG_EAX, 0);
  m.set_reg(UC_X86_REG_ECX, 0);
  m.set_reg(UC_X86_REG_EDX, 0);
  m.set_reg(UC_X86_REG_EFLAGS, eflags_at_entry);
  m.set_reg(UC_X86_REG_FPCW, x87_control_at_entry);
  m.set_reg(UC_X86_REG_FPSW, 0);  // TOP = 0, no exception flags
  m.set_reg(UC_X86_REG_FPTAG, x87_tags_empty);

  const uint64_t budget = m.options.instruction_budget;
  m.routine = std::string(routine);
  crash_note::set(routine);
  m.executed = 0;
  m.limit = budget;
  m.last_guest = address;
  m.stopped.reset();
  m.running = true;
  const uc_err err = uc_emu_start(m.uc, address, layout::stop_address, 0, 0);
  m.running = false;
  const uint64_t done = std::min(m.executed, m.limit);
  m.total_instructions += done;

  auto fail = [&](uint32_t at, std::string problem) { throw GuestFault(std::string(routine), at, std::move(problem)); };
  const uint32_t eip = m.reg(UC_X86_REG_EIP);
  if (m.stopped) fail(m.stopped->address, m.stopped->problem);
  if (err != UC_ERR_OK) fail(eip, std::string("emulation failed: ") + uc_strerror(err));
  if (m.executed > m.limit) fail(eip, "no return after " + std::to_string(budget) + " instructions (endless loop?)");
  if (eip != layout::stop_address) fail(eip, "emulation ended at " + hex32(eip) + " instead of the return address");

  // Convention checks, reported at the last instruction the routine ran
  // (normally its ret).
  const uint32_t ret = m.last_guest;
  const int64_t esp_off = int64_t(m.reg(UC_X86_REG_ESP)) - int64_t(esp_after_return);
  if (esp_off < 0)
    fail(ret, "ESP off by " + std::to_string(esp_off) + " after return (" + std::to_string(-esp_off) +
                  " bytes of arguments left on the stack)");
  if (esp_off > 0)
    fail(ret, "ESP off by +" + std::to_string(esp_off) + " after return (" + std::to_string(esp_off) +
                  " bytes more than the arguments removed)");
  for (const SavedRegister& saved : saved_registers) {
    const uint32_t now = m.reg(saved.id);
    if (now != saved.marker)
      fail(ret, std::string(saved.name) + " not preserved (" + hex32(saved.marker) + " became " + hex32(now) + ")");
  }
  if (m.reg(UC_X86_REG_EFLAGS) & eflags_direction) fail(ret, "direction flag left set");

  CallOutcome outcome;
  outcome.eax = m.reg(UC_X86_REG_EAX);
  outcome.instructions = done;
  if (returns == Returns::floating) {
    // The trampoline saved the environment before it popped the result.
    const unsigned depth = x87_depth(uint16_t(read32(layout::x87_environment + 8)));
    if (depth == 0) fail(ret, "no value returned on the x87 stack");
    if (depth > 1) fail(ret, "x87 stack left with " + values(depth) + " (one expected)");
    outcome.value = read_f64(layout::float_result);
  } else {
    const unsigned depth = x87_depth(uint16_t(m.reg(UC_X86_REG_FPTAG)));
    if (depth > 0) fail(ret, "x87 stack left with " + values(depth));
  }
  return outcome;
}

}  // namespace gaugehost
