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
  uc_mem_write(uc, stub, code, sizeof code);
  // The stub's bytes were int3 padding until now; drop any translation of them.
  uc_ctl_remove_cache(uc, stub, stub + layout::stub_size);
  host_functions.push_back({.name = printable(name), .fn = std::move(fn)});
  return stub;
}

void Machine::Impl::on_interrupt(uint32_t number) {
  const uint32_t eip = reg(UC_X86_REG_EIP);
  const uint32_t stub = eip - 2;  // int imm8 is two bytes; EIP is past it
  const uint32_t index = (stub - layout::stubs_begin) / layout::stub_size;
  const bool from_stub = number == layout::host_call_vector && stub >= layout::stubs_begin &&
                         (stub - layout::stubs_begin) % layout::stub_size == 0 && index < host_functions.size();
  if (!from_stub) {
    stop(eip, "interrupt " + two_digit_hex(number) + " (" + exception_name(number) + ")");
    return;
  }

  const HostFunction& function = host_functions[index];
  const uint32_t esp = reg(UC_X86_REG_ESP);
  uint32_t return_address = 0;
  if (uc_mem_read(uc, esp, &return_address, 4) != UC_ERR_OK) {
    stop(eip, "host function " + function.name + " called with ESP at unmapped " + hex32(esp));
    return;
  }
  // Faults inside the host function are reported at the guest's call site.
  if (!function.fn) {
    stop(return_address, "call to unimplemented import " + function.name);
    return;
  }
  try {
    set_reg(UC_X86_REG_EAX, function.fn(machine, StackArgs(machine, esp + 4)));
  } catch (const GuestFault& fault) {
    stop(return_address, function.name + ": " + fault.problem);
  } catch (const std::exception& error) {
    stop(return_address, "host function " + function.name + " failed: " + error.what());
  } catch (...) {
    stop(return_address, "host function " + function.name + " failed");
  }
}

void Machine::Impl::stop(uint32_t address, std::string problem) {
  if (!stopped) stopped = Stop{.address = address, .problem = std::move(problem)};
  uc_emu_stop(uc);
}

}  // namespace gaugehost
