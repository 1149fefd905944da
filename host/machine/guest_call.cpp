// Calls into the guest, and the checks that the called routine kept the
// stdcall convention.
//
// The frame: arguments first to last above the return address, ESP at entry
// placed so that ESP = 4k (mod 16). The return address is never 0: it is
// the return address in host code, whose "int 0x2f" hands control back to the
// host without ending the run. There the host checks the call, does its own
// work and either enters the next call of the chain (writing that routine's
// address just below its frame, so that the stub's ret jumps to it) or ends
// the run where it stands. A call has returned only when a ret
// reached the return address with ESP just above the arguments; the result
// is read from the registers as the routine left them (EAX, and ST(0) for a
// double), so there is nothing in guest memory a routine could forge.
#include <algorithm>
#include <array>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <chrono>
#include <cstring>
#include <utility>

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

// The registers as a call leaves them, read in one go.
struct AfterCall {
  uint32_t esp = 0, eflags = 0, eax = 0, tags = 0, control = 0;
  uint32_t saved[saved_registers.size()] = {};
  uint32_t segments[4] = {};
};
constexpr int segment_ids[] = {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS};

AfterCall read_after_call(uc_engine* uc) {
  AfterCall r;
  int ids[5 + saved_registers.size() + 4] = {UC_X86_REG_ESP, UC_X86_REG_EFLAGS, UC_X86_REG_EAX, UC_X86_REG_FPTAG,
                                             UC_X86_REG_FPCW};
  void* values[std::size(ids)] = {&r.esp, &r.eflags, &r.eax, &r.tags, &r.control};
  size_t n = 5;
  for (size_t i = 0; i < saved_registers.size(); ++i, ++n) {
    ids[n] = saved_registers[i].id;
    values[n] = &r.saved[i];
  }
  for (size_t i = 0; i < 4; ++i, ++n) {
    ids[n] = segment_ids[i];
    values[n] = &r.segments[i];
  }
  uc_reg_read_batch(uc, ids, values, int(n));
  return r;
}

}  // namespace

void Machine::Impl::on_instruction(uint32_t address, uint32_t size) {
  const bool host = address >= layout::host_code_begin && address < layout::host_code_end;
  // The return address, run end and user-mode entry are the host's work, not the routine's.
  if (host && address < layout::stubs_begin) return;
  // Entering a named host routine is a call of a host function.
  if (listener && host && address >= layout::routines_begin)
    for (const auto& [entry, name] : named_routines)
      if (address == entry) {
        uint32_t return_address = 0;
        if (const uint8_t* top = space.view(reg(UC_X86_REG_ESP), 4)) std::memcpy(&return_address, top, 4);
        tell_host_call(name, return_address);
      }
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
  const std::string at = hex32(address) + where(address);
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

// True when the instruction that brought the run to the return address was a
// near ret (c3, or c2 with its count), the module's own or a host stub's.
bool Machine::Impl::returned_by_ret() const {
  if (last_size == 0 || last_size > 15) return false;
  uint8_t code[15];
  if (const uint8_t* bytes = space.view(last_address, last_size)) {
    std::memcpy(code, bytes, last_size);
  } else if (uc_mem_read(uc, last_address, code, last_size) != UC_ERR_OK) {
    return false;
  }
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

// Lays out the call's frame and registers. The first call of a run starts
// with the run itself; every later one is entered by the ret of the return
// address (from_return), so its address goes just below the frame.
void Machine::Impl::begin_call(const GuestCall& call, bool from_return) {
  if (listener) listener->entering(call.routine);
  // Return address, then the arguments, first argument lowest.
  uint32_t size = 4;
  for (const GuestArg& arg : call.args) size += std::holds_alternative<uint32_t>(arg) ? 4 : 8;
  if (size > layout::stack_size / 2)
    throw std::invalid_argument("arguments of " + std::string(call.routine) + " take " + std::to_string(size) +
                                " bytes, more than the stack allows");
  const uint32_t esp = ((layout::stack_end - frame_headroom - size) & ~15u) + 4 * stack_alignment;
  const uint32_t frame_begin = from_return ? esp - 4 : esp;
  uint8_t* frame = space.writable_view(frame_begin, esp + size - frame_begin);
  if (!frame) throw std::logic_error("the stack is not where the machine put it");
  if (from_return) {
    std::memcpy(frame, &call.address, 4);
    frame += 4;
  }
  const uint32_t return_address = layout::return_address;
  std::memcpy(frame, &return_address, 4);
  uint32_t at = 4;
  for (const GuestArg& arg : call.args) {
    if (const uint32_t* word = std::get_if<uint32_t>(&arg)) {
      std::memcpy(frame + at, word, 4);
      at += 4;
    } else {
      std::memcpy(frame + at, &std::get<double>(arg), 8);
      at += 8;
    }
  }

  // What every call starts with. A call entered from the return address
  // follows one that kept EBX, ESI, EDI, EBP and the x87 control word (or it
  // would have failed), so those are written only at the start of a run; the
  // segment registers only when a routine changed them, back to the flat data
  // segments (user mode lets a routine load a null selector; loading one
  // costs the emulator a descriptor lookup).
  int ids[16];
  uint32_t registers[16];
  void* values[16];
  int count = 0;
  auto set = [&](int id, uint32_t value) {
    ids[count] = id;
    registers[count] = value;
    values[count] = &registers[count];
    ++count;
  };
  set(UC_X86_REG_ESP, frame_begin);
  set(UC_X86_REG_EAX, 0);
  set(UC_X86_REG_ECX, 0);
  set(UC_X86_REG_EDX, 0);
  set(UC_X86_REG_EFLAGS, eflags_at_entry);
  set(UC_X86_REG_FPSW, 0);  // TOP = 0, no exception flags
  set(UC_X86_REG_FPTAG, x87_tags_empty);
  if (!from_return) {
    for (const SavedRegister& saved : saved_registers) set(saved.id, saved.marker);
    set(UC_X86_REG_FPCW, x87_control_word);
  }
  if (!segments_flat)
    for (int id : segment_ids) set(id, id == UC_X86_REG_FS ? layout::thread_block_selector : layout::user_data_selector);
  uc_reg_write_batch(uc, ids, values, count);
  segments_flat = true;
  // A run starts with no exception frame of the module's on the chain: the
  // frames of an earlier run lay on a stack that is gone.
  if (!from_return) write_exception_list_end();

  routine = call.routine;
  returns = call.returns;
  esp_after_return = esp + size;
  crash_note::set(routine);
  executed = 0;
  limit = options.instruction_budget;
  last_guest = call.address;
  last_address = 0;
  last_size = 0;
  host_calls = 0;
  // The call's own deadline, or the action's when that comes first (when
  // the two nearly coincide, this call is the one to blame).
  deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.deadline_ms);
  deadline_is_action = in_action && action_deadline + std::chrono::milliseconds(1) < deadline;
  if (deadline_is_action) deadline = action_deadline;
}

// The checks of a call that reached the return address. Faults are reported
// at the last instruction the routine ran (normally its ret).
std::optional<CallOutcome> Machine::Impl::end_call() {
  const uint64_t done = std::min(executed, limit);
  total_instructions += done;
  largest_call = std::max(largest_call, done);
  executed = 0;  // counted now; a fault from here on adds nothing more
  if (!returned_by_ret()) {
    stop(last_address, "reached the return address " + hex32(layout::return_address) +
                           " without a ret (a jump there does not return)");
    return std::nullopt;
  }
  const AfterCall r = read_after_call(uc);
  segments_flat = r.segments[0] == layout::user_data_selector && r.segments[1] == layout::user_data_selector &&
                  r.segments[2] == layout::thread_block_selector && r.segments[3] == layout::user_data_selector;
  const uint32_t ret = last_guest;
  const int64_t esp_off = int64_t(r.esp) - int64_t(esp_after_return);
  if (esp_off < 0) {
    stop(ret, "ESP off by " + std::to_string(esp_off) + " after return (" + std::to_string(-esp_off) +
                  " bytes of arguments left on the stack)");
    return std::nullopt;
  }
  if (esp_off > 0) {
    stop(ret, "ESP off by +" + std::to_string(esp_off) + " after return (" + std::to_string(esp_off) +
                  " bytes more than the arguments removed)");
    return std::nullopt;
  }
  for (size_t i = 0; i < saved_registers.size(); ++i) {
    if (r.saved[i] != saved_registers[i].marker) {
      stop(ret, std::string(saved_registers[i].name) + " not preserved (" + hex32(saved_registers[i].marker) +
                    " became " + hex32(r.saved[i]) + ")");
      return std::nullopt;
    }
  }
  if (r.eflags & eflags_direction) {
    stop(ret, "direction flag left set");
    return std::nullopt;
  }

  CallOutcome outcome;
  outcome.eax = r.eax;
  outcome.instructions = done;
  const unsigned depth = x87_depth(uint16_t(r.tags));
  if (returns == Returns::floating) {
    if (depth == 0) {
      stop(ret, "no value returned on the x87 stack");
      return std::nullopt;
    }
    if (depth > 1) {
      stop(ret, "x87 stack left with " + values(depth) + " (one expected)");
      return std::nullopt;
    }
    outcome.value = st0();
  } else if (depth > 0) {
    stop(ret, "x87 stack left with " + values(depth));
    return std::nullopt;
  }
  // The word belongs to the caller's thread: a routine that changes the
  // precision, rounding or exception masks must put it back.
  if (const uint16_t control = uint16_t(r.control); control != x87_control_word) {
    stop(ret, "x87 control word changed from " + hex16(x87_control_word) + " to " + hex16(control));
    return std::nullopt;
  }
  if (return_check) {
    std::string problem;
    try {
      problem = return_check();
    } catch (const std::exception& e) {
      problem = std::string("the host's check at the return failed: ") + e.what();
    }
    if (!problem.empty()) {
      stop(ret, std::move(problem));
      return std::nullopt;
    }
  }
  return outcome;
}

// Ends the run where it stands, at the return address, without translating
// anything more (the emulator drops what it translated at a run's end
// address after every run, so ending there would cost a translation a run).
void Machine::Impl::end_run() {
  chain_done = true;
  uc_emu_stop(uc);
}

// A call came back to the return address: check it, let the chain do its
// work, then enter the next call or end the run.
void Machine::Impl::on_return() {
  crash_note::returned();
  std::optional<CallOutcome> outcome = end_call();
  if (!outcome) return;  // stopped
  try {
    chain->returned(*outcome);
    GuestCall next;
    if (chain->next(next)) {
      begin_call(next, true);
    } else {
      end_run();
    }
  } catch (...) {
    host_error = std::current_exception();
    uc_emu_stop(uc);
  }
}

void Machine::run(CallChain& chain) {
  Impl& m = *impl_;
  if (m.running) throw std::logic_error("a chain of calls from inside host function code: guest calls do not nest");
  GuestCall first;
  if (!chain.next(first)) return;
  m.begin_call(first, false);
  m.chain = &chain;
  m.chain_done = false;
  m.host_error = nullptr;
  m.stopped.reset();
  m.running = true;
  ++m.runs;
  const uc_err err = uc_emu_start(m.uc, first.address, layout::run_end, 0, 0);
  crash_note::run_ended();
  m.running = false;
  m.chain = nullptr;
  const uint32_t eip = m.reg(UC_X86_REG_EIP);
  const bool budget_spent = m.executed > m.limit;
  m.total_instructions += std::min(m.executed, m.limit);
  m.executed = 0;
  const bool failed = m.stopped || err != UC_ERR_OK || m.host_error || budget_spent || !m.chain_done;
  // A CPU exception that a hook caught leaves the emulator's exception state
  // behind (the next one would count as a double fault): start over from the
  // CPU as it entered user mode, flat segments included.
  if (failed) {
    uc_context_restore(m.uc, m.user_mode);
    m.segments_flat = true;
  }
  if (!failed) return;

  const std::string routine(m.routine);
  auto fail = [&](uint32_t at, std::string problem) {
    throw GuestFault(m.routine_at(routine, at), at, std::move(problem));
  };
  if (m.host_error) std::rethrow_exception(std::exchange(m.host_error, nullptr));
  if (m.stopped) fail(m.stopped->address, m.stopped->problem);
  if (err != UC_ERR_OK) fail(eip, std::string("emulation failed: ") + uc_strerror(err));
  if (budget_spent)
    fail(eip, "no return after " + std::to_string(m.options.instruction_budget) +
                  " instructions (the instruction budget, --instruction-budget; endless loop?)");
  fail(eip, "emulation ended at " + hex32(eip) + " instead of the return address");
}

CallOutcome Machine::call(uint32_t address, std::span<const GuestArg> args, Returns returns, std::string_view routine) {
  if (impl_->running)
    throw std::logic_error("call of " + std::string(routine) + " from inside host function code: guest calls do not nest");
  // A chain of one call that keeps its outcome.
  struct One : CallChain {
    GuestCall call;
    bool asked = false;
    CallOutcome outcome;
    bool next(GuestCall& next) override {
      if (asked) return false;
      asked = true;
      next = call;
      return true;
    }
    void returned(const CallOutcome& o) override { outcome = o; }
  } one;
  one.call = GuestCall{.address = address, .args = args, .returns = returns, .routine = routine};
  run(one);
  return one.outcome;
}

void Machine::reset_largest_call() { impl_->largest_call = 0; }

uint64_t Machine::emulator_runs() const { return impl_->runs; }

}  // namespace gaugehost
