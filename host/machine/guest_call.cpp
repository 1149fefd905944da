// Calls into the guest, and the checks that the called routine kept the
// stdcall convention.
//
// The frame: arguments first to last above the return address, ESP at entry
// placed so that ESP = 4k (mod 16). The return address is never 0: it is the
// stop address in host code, where the emulator is told to end the run. A
// call has returned only when a ret reached the stop address with ESP just
// above the arguments; the result is read from the registers as the routine
// left them (EAX, and ST(0) for a double), so there is nothing in guest
// memory a routine could forge.
#include <array>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <chrono>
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
constexpr uint16_t x87_tags_empty = 0xffff;
constexpr uint32_t frame_headroom = 0x100;  // kept free above the frame, below the top guard

// Registers in use in the x87 tag word (two bits per register, 11 = empty).
unsigned x87_depth(uint16_t tag_word) {
  unsigned depth = 0;
  for (unsigned reg = 0; reg < 8; ++reg) depth += ((tag_word >> (2 * reg)) & 3) != 3;
  return depth;
}

std::string hex16(uint16_t value) {
  char text[7];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

std::string values(unsigned count) { return std::to_string(count) + (count == 1 ? " value" : " values"); }

}  // namespace

void Machine::Impl::on_instruction(uint32_t address, uint32_t size) {
  const bool host = address >= layout::host_code_begin && address < layout::host_code_end;
  if (host && address < layout::stubs_begin) return;  // entering user mode is the host's work, not the routine's
  if (++executed > limit) {
    uc_emu_stop(uc);
    return;
  }
  // The clock is read now and then only: reading it costs more than an instruction.
  if ((executed & 0x3fff) == 0 && std::chrono::steady_clock::now() > deadline) {
    stop(address, deadline_problem());
    return;
  }
  last_address = address;
  last_size = size;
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

std::string Machine::Impl::deadline_problem() const {
  const std::string limit = std::to_string(options.deadline_ms) + " ms (the deadline, --deadline-ms)";
  return deadline_is_action ? "the host action ran past " + limit : "no return within " + limit;
}

// True when the instruction that brought the run to the stop address was a
// near ret (c3, or c2 with its count), the module's own or a host stub's.
bool Machine::Impl::returned_by_ret() const {
  if (last_size == 0 || last_size > 15) return false;
  uint8_t code[15];
  if (uc_mem_read(uc, last_address, code, last_size) != UC_ERR_OK) return false;
  uint32_t at = 0;
  // rep ret is a ret; an operand-size prefix would make it a 16-bit return.
  while (at < last_size && (code[at] == 0xf3 || code[at] == 0xf2 || code[at] == 0x2e || code[at] == 0x3e)) ++at;
  if (at + 1 == last_size && code[at] == 0xc3) return true;
  return at + 3 == last_size && code[at] == 0xc2;
}

// ST(0) as the routine left it, rounded from the x87's 80 bits to a double
// the way the caller's fstp would: in the rounding mode of the control word
// the routine returned with.
double Machine::Impl::st0() const {
  uint8_t bits[16] = {};
  uc_reg_read(uc, UC_X86_REG_ST0, bits);
  uint64_t mantissa;
  uint16_t sign_exponent;
  std::memcpy(&mantissa, bits, 8);
  std::memcpy(&sign_exponent, bits + 8, 2);
  const bool negative = sign_exponent & 0x8000;
  const int exponent = sign_exponent & 0x7fff;
  double value;
  if (exponent == 0x7fff) {
    value = (mantissa << 1) == 0 ? HUGE_VAL : std::nan("");
  } else {
#if LDBL_MANT_DIG == 64
    // The host's long double is the x87's own format: one rounding, as fstp does.
    static constexpr int modes[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
    volatile long double extended = 0;
    std::memcpy(const_cast<long double*>(&extended), bits, 10);
    const int host_mode = std::fegetround();
    std::fesetround(modes[(reg(UC_X86_REG_FPCW) >> 10) & 3]);
    const volatile double rounded = double(extended);
    std::fesetround(host_mode);
    return rounded;
#else
    value = std::ldexp(double(mantissa), exponent - 16383 - 63);
#endif
  }
  return negative ? -value : value;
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
  const uint32_t return_address = layout::stop_address;
  std::memcpy(frame.data(), &return_address, 4);
  const uint32_t esp = ((layout::stack_end - frame_headroom - uint32_t(frame.size())) & ~15u) + 4 * m.stack_alignment;
  const uint32_t esp_after_return = esp + uint32_t(frame.size());
  uc_mem_write(m.uc, esp, frame.data(), frame.size());

  m.set_reg(UC_X86_REG_ESP, esp);
  // A routine may have loaded a null selector; user mode lets it. Every call
  // starts with the flat data segments again.
  for (int id : {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS})
    if (m.reg(id) != layout::user_data_selector) m.set_reg(id, layout::user_data_selector);
  for (const SavedRegister& saved : saved_registers) m.set_reg(saved.id, saved.marker);
  m.set_reg(UC_X86_REG_EAX, 0);
  m.set_reg(UC_X86_REG_ECX, 0);
  m.set_reg(UC_X86_REG_EDX, 0);
  m.set_reg(UC_X86_REG_EFLAGS, eflags_at_entry);
  m.set_reg(UC_X86_REG_FPCW, m.x87_control_word);
  m.set_reg(UC_X86_REG_FPSW, 0);  // TOP = 0, no exception flags
  m.set_reg(UC_X86_REG_FPTAG, x87_tags_empty);

  const uint64_t budget = m.options.instruction_budget;
  m.routine = std::string(routine);
  crash_note::set(routine);
  m.executed = 0;
  m.limit = budget;
  m.last_guest = address;
  m.last_address = 0;
  m.last_size = 0;
  m.host_calls = 0;
  // The call's own deadline, or the action's when that comes first (when
  // the two nearly coincide, this call is the one to blame).
  m.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m.options.deadline_ms);
  m.deadline_is_action = m.in_action && m.action_deadline + std::chrono::milliseconds(1) < m.deadline;
  if (m.deadline_is_action) m.deadline = m.action_deadline;
  m.stopped.reset();
  m.running = true;
  const uc_err err = uc_emu_start(m.uc, address, layout::stop_address, 0, 0);
  m.running = false;
  const uint64_t done = std::min(m.executed, m.limit);
  m.total_instructions += done;
  const uint32_t eip = m.reg(UC_X86_REG_EIP);
  // A CPU exception that a hook caught leaves the emulator's exception state
  // behind (the next one would count as a double fault): start over from the
  // CPU as it entered user mode.
  if (m.stopped || err != UC_ERR_OK) uc_context_restore(m.uc, m.user_mode);

  auto fail = [&](uint32_t at, std::string problem) { throw GuestFault(std::string(routine), at, std::move(problem)); };
  if (m.stopped) fail(m.stopped->address, m.stopped->problem);
  if (err != UC_ERR_OK) fail(eip, std::string("emulation failed: ") + uc_strerror(err));
  if (m.executed > m.limit)
    fail(eip, "no return after " + std::to_string(budget) +
                  " instructions (the instruction budget, --instruction-budget; endless loop?)");
  if (eip != layout::stop_address) fail(eip, "emulation ended at " + hex32(eip) + " instead of the return address");
  if (!m.returned_by_ret())
    fail(m.last_address, "reached the return address " + hex32(layout::stop_address) +
                             " without a ret (a jump there does not return)");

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
  const unsigned depth = x87_depth(uint16_t(m.reg(UC_X86_REG_FPTAG)));
  if (returns == Returns::floating) {
    if (depth == 0) fail(ret, "no value returned on the x87 stack");
    if (depth > 1) fail(ret, "x87 stack left with " + values(depth) + " (one expected)");
    outcome.value = m.st0();
  } else {
    if (depth > 0) fail(ret, "x87 stack left with " + values(depth));
  }
  // The word belongs to the caller's thread: a routine that changes the
  // precision, rounding or exception masks must put it back.
  if (const uint16_t control = uint16_t(m.reg(UC_X86_REG_FPCW)); control != m.x87_control_word)
    fail(ret, "x87 control word changed from " + hex16(m.x87_control_word) + " to " + hex16(control));
  return outcome;
}

}  // namespace gaugehost
