// Calls out of the guest. Every host function, bound import or not, has an
// 8-byte stub in host code:
//
//   int 0x2e          the interrupt hook runs the host function here
//   ret N / ret       stdcall removes its N bytes of arguments, cdecl leaves them
//   int3 ...          padding
//
// The hook finds the function from the stub's address, reads its arguments
// off the guest stack (return address on top), runs it and puts its result in
// EAX. An import that nobody provides, or a host function that throws, ends
// the run; call() then reports it against the routine it was calling.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image/printable.h"
#include "machine/hex.h"
#include "machine/machine_impl.h"

namespace gaugehost {
namespace {

const char* exception_name(uint32_t number) {
  switch (number) {
    case 0: return "divide error";
    case 1: return "debug trap";
    case 3: return "breakpoint";
    case 4: return "overflow";
    case 5: return "bound range exceeded";
    case 6: return "invalid opcode";
    case 7: return "x87 not available";
    case 8: return "double fault";
    case 12: return "stack segment fault";
    case 13: return "general protection fault";
    case 14: return "page fault";
    case 16: return "x87 floating-point error";
    case 17: return "alignment check";
    case 19: return "SIMD floating-point error";
    default: return "software interrupt";
  }
}

// The privileged or system instruction at the start of `code`, by name ("cli",
// "mov dr7, eax", "lgdt"), or "" for any other.
std::string privileged_instruction(const uint8_t* code, size_t size) {
  static const char* const registers[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
  size_t at = 0;
  while (at < size && at < 4 &&
         (code[at] == 0x66 || code[at] == 0x67 || code[at] == 0xf0 || code[at] == 0xf2 || code[at] == 0xf3 ||
          code[at] == 0x26 || code[at] == 0x2e || code[at] == 0x36 || code[at] == 0x3e || code[at] == 0x64 ||
          code[at] == 0x65))
    ++at;
  if (at >= size) return "";
  switch (code[at]) {
    case 0xfa: return "cli";
    case 0xfb: return "sti";
    case 0xf4: return "hlt";
    case 0xe4: case 0xe5: case 0xec: case 0xed: return "in";
    case 0xe6: case 0xe7: case 0xee: case 0xef: return "out";
    case 0x6c: case 0x6d: return "ins";
    case 0x6e: case 0x6f: return "outs";
    case 0x0f: break;
    default: return "";
  }
  if (at + 1 >= size) return "";
  const uint8_t op = code[at + 1];
  const uint8_t modrm = at + 2 < size ? code[at + 2] : 0;
  const unsigned reg = (modrm >> 3) & 7, rm = modrm & 7;
  switch (op) {
    // The stores (sldt, str, sgdt, sidt, smsw) and verr/verw are allowed in
    // user mode; a fault there has another cause.
    case 0x00: {
      static const char* const names[] = {"", "", "lldt", "ltr", "", "", "", ""};
      return names[reg];
    }
    case 0x01: {
      static const char* const names[] = {"", "", "lgdt", "lidt", "", "", "lmsw", "invlpg"};
      return names[reg];
    }
    case 0x05: return "syscall";
    case 0x06: return "clts";
    case 0x07: return "sysret";
    case 0x08: return "invd";
    case 0x09: return "wbinvd";
    case 0x20: return std::string("mov ") + registers[rm] + ", cr" + std::to_string(reg);
    case 0x21: return std::string("mov ") + registers[rm] + ", dr" + std::to_string(reg);
    case 0x22: return "mov cr" + std::to_string(reg) + ", " + registers[rm];
    case 0x23: return "mov dr" + std::to_string(reg) + ", " + registers[rm];
    case 0x30: return "wrmsr";
    case 0x32: return "rdmsr";
    case 0x33: return "rdpmc";
    case 0x34: return "sysenter";
    case 0x35: return "sysexit";
    default: return "";
  }
}

constexpr uint32_t breakpoint_vector = 3, x87_error_vector = 16;

// Which x87 exception an unmasked one is, from the status and control
// words, in the order Windows picks its exception code.
std::string x87_exception(uint16_t status, uint16_t control) {
  const uint16_t raised = status & ~(control & 0x3f);
  if (raised & 0x01) return raised & 0x40 ? "x87 stack check" : "x87 invalid operation";
  if (raised & 0x02) return "x87 denormal operand";
  if (raised & 0x04) return "x87 divide by zero";
  if (raised & 0x08) return "x87 overflow";
  if (raised & 0x10) return "x87 underflow";
  if (raised & 0x20) return "x87 inexact result";
  return "x87 invalid operation";
}

std::string two_digit_hex(uint32_t number) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", number);
  return text;
}

}  // namespace

uint32_t Machine::Impl::add_stub(std::string name, unsigned arg_words, Convention convention, HostFn fn) {
  if (host_functions.size() >= layout::max_stubs)
    throw std::runtime_error("no room for the stub of host function " + name);
  if (convention == Convention::stdcall && arg_words > 0xffff / 4)
    throw std::invalid_argument("host function " + name + " takes too many arguments for ret N");
  const uint32_t stub = layout::stubs_begin + uint32_t(host_functions.size()) * layout::stub_size;
  uint8_t code[layout::stub_size];
  std::memset(code, 0xcc, sizeof code);
  code[0] = 0xcd;  // int 0x2e
  code[1] = layout::host_call_vector;
  const uint32_t pop = convention == Convention::stdcall ? 4 * arg_words : 0;
  if (pop == 0) {
    code[2] = 0xc3;  // ret
  } else {
    code[2] = 0xc2;  // ret imm16
    code[3] = uint8_t(pop);
    code[4] = uint8_t(pop >> 8);
  }
  std::memcpy(space.view(stub, layout::stub_size), code, sizeof code);
  // The stub's bytes were int3 padding until now; drop any translation of them.
  uc_ctl_remove_cache(uc, stub, stub + layout::stub_size);
  host_functions.push_back({.name = printable(name), .fn = std::move(fn)});
  return stub;
}

void Machine::Impl::on_interrupt(uint32_t number) {
  const uint32_t eip = reg(UC_X86_REG_EIP);
  // int imm8 is two bytes; EIP is past it.
  if (number == layout::return_vector && eip - 2 == layout::return_address && chain) {
    on_return();
    return;
  }
  const uint32_t stub = eip - 2;
  const uint32_t index = (stub - layout::stubs_begin) / layout::stub_size;
  const bool from_stub = number == layout::host_call_vector && stub >= layout::stubs_begin &&
                         (stub - layout::stubs_begin) % layout::stub_size == 0 && index < host_functions.size();
  if (!from_stub) {
    // A fault leaves EIP on the instruction that raised it: name it when it
    // is one that user mode may not run.
    uint8_t code[16] = {};
    size_t readable = sizeof code;
    while (readable > 0 && uc_mem_read(uc, eip, code, readable) != UC_ERR_OK) --readable;
    const std::string instruction = number == 13 || number == 6 ? privileged_instruction(code, readable) : "";
    if (!instruction.empty())
      stop(eip, "privileged instruction " + instruction + " (" + exception_name(number) + " in user mode)");
    else if (number == x87_error_vector)
      // Named, as Windows does, at the x87 instruction that raised it, not
      // at the next one, where the processor reports it.
      stop(reg(UC_X86_REG_FIP), x87_exception(uint16_t(reg(UC_X86_REG_FPSW)), uint16_t(reg(UC_X86_REG_FPCW))) +
                                    " (unmasked x87 exception, reported at " + hex32(eip) + ")");
    else if (number == breakpoint_vector && eip > 0 && uc_mem_read(uc, eip - 1, code, 1) == UC_ERR_OK && code[0] == 0xcc)
      stop(eip - 1, "interrupt 0x03 (breakpoint)");  // where the int3 stands, as Windows reports it
    else
      stop(eip, "interrupt " + two_digit_hex(number) + " (" + exception_name(number) + ")");
    return;
  }

  const HostFunction& function = host_functions[index];
  const uint32_t esp = reg(UC_X86_REG_ESP);
  uint32_t return_address = 0;
  if (const uint8_t* top = space.view(esp, 4)) {
    std::memcpy(&return_address, top, 4);
  } else {
    stop(eip, "host function " + function.name + " called with ESP at unmapped " + hex32(esp));
    return;
  }
  // Faults inside the host function are reported at the guest's call site.
  if (++host_calls > max_host_calls) {
    stop(return_address, "more than " + std::to_string(max_host_calls) +
                              " host calls in one call into the module (the host-call bound)");
    return;
  }
  if (in_action && ++action_host_calls > max_action_host_calls) {
    stop(return_address, "more than " + std::to_string(max_action_host_calls) +
                              " host calls in one host action (the host-call bound)");
    return;
  }
  if (listener) tell_host_call(function.name, return_address);
  if (!function.fn) {
    stop(return_address, "call to unimplemented import " + function.name);
    return;
  }
  host_call.emplace(index, return_address);
  struct Done {
    std::optional<std::pair<size_t, uint32_t>>& call;
    ~Done() { call.reset(); }
  } done{host_call};
  try {
    set_reg(UC_X86_REG_EAX, function.fn(machine, StackArgs(machine, esp + 4)));
  } catch (const GuestFault& fault) {
    stop(return_address, function.name + ": " + fault.problem);
  } catch (const std::exception& error) {
    stop(return_address, "host function " + function.name + " failed: " + error.what());
  } catch (...) {
    stop(return_address, "host function " + function.name + " failed");
  }
  if (std::chrono::steady_clock::now() > deadline) stop(return_address, deadline_problem());
}

void Machine::Impl::on_system_instruction(const char* name, const char* effect) {
  uint8_t code[16] = {};
  const size_t size = std::min<size_t>(last_size, sizeof code);
  const std::string named = uc_mem_read(uc, last_address, code, size) == UC_ERR_OK ? privileged_instruction(code, size) : "";
  stop(last_address, "privileged instruction " + (named.empty() ? std::string(name) : named) + " (" + effect + ")");
}

void Machine::Impl::stop(uint32_t address, std::string problem) {
  if (!stopped) stopped = Stop{.address = address, .problem = std::move(problem)};
  uc_emu_stop(uc);
}

}  // namespace gaugehost
