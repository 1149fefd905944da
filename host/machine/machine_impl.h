// The inside of Machine, shared by its source files: the emulator handle, what
// is mapped, the host functions behind the stubs, and the state of the call
// that is running.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "machine/access.h"
#include "machine/address_space.h"
#include "machine/machine.h"
#include "machine/memory_layout.h"

namespace gaugehost {

// Host functions one call into the module may call; a sound gauge routine
// makes a few, a loop of calls stops here.
inline constexpr uint32_t max_host_calls = 10'000;
// Host functions all the calls of one host action (a refresh, a click) may call.
inline constexpr uint32_t max_action_host_calls = 100'000;

struct Machine::Impl {
  // A host function behind a stub; its stub is stubs_begin + index * stub_size.
  struct HostFunction {
    std::string name;  // "USER32.dll!wsprintfA" or the name given to add_host_function
    HostFn fn;         // empty: an import nobody provides
  };

  // An import the host offers, waiting for load() to bind it.
  struct ProvidedImport {
    std::string dll;  // lower case
    std::string function;
    unsigned arg_words;
    Convention convention;
    HostFn fn;
  };

  // A bump allocator over one of the host arenas, mapping as it grows.
  struct Arena {
    uint32_t begin;
    uint32_t size;
    uint32_t next;
    uint32_t mapped_end;
    uint32_t access;
    const char* name;
  };

  // What ended a run early, recorded by a hook and thrown after the run.
  struct Stop {
    uint32_t address;
    std::string problem;
  };

  Impl(Machine& machine, Options options);
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl();

  uint32_t add_stub(std::string name, unsigned arg_words, Convention convention, HostFn fn);
  // The host's own write into guest memory (page protections do not apply).
  void write(uint32_t address, std::span<const uint8_t> bytes);
  uint32_t grow(Arena& arena, uint32_t size);

  // Throws GuestFault unless [address, address + length) is mapped.
  void require_mapped(uint32_t address, uint32_t length, const char* what) const;
  [[noreturn]] void host_fault(uint32_t address, std::string problem) const;

  // Hooks, installed once in the constructor.
  void on_instruction(uint32_t address, uint32_t size);
  bool on_bad_access(uc_mem_type type, uint32_t address, int size);
  void on_invalid_instruction();
  void on_interrupt(uint32_t number);
  void on_system_instruction(const char* name, const char* effect);
  void on_return();  // a call came back to the return address
  void enter_user_mode();
  void stop(uint32_t address, std::string problem);
  bool returned_by_ret() const;
  std::string deadline_problem() const;  // what a run past its deadline is told
  double st0() const;

  // The calls of a run (guest_call.cpp).
  void begin_call(const GuestCall& call, bool from_return);
  std::optional<CallOutcome> end_call();  // nullopt: the call broke a rule (stopped says which)
  void next_in_chain();
  void end_run();

  // ExceptionList in the thread block back to the end of the chain.
  void write_exception_list_end();

  uint32_t reg(int id) const;
  void set_reg(int id, uint32_t value);

  Machine& machine;
  Options options;
  uc_engine* uc = nullptr;
  uc_context* user_mode = nullptr;  // the CPU as it stood on entering user mode
  AddressSpace space;

  std::vector<HostFunction> host_functions;
  // The host routines with a name, by their entry address, for the listener.
  std::vector<std::pair<uint32_t, std::string>> named_routines;
  CallListener* listener = nullptr;
  // Tells the listener of a call of a host function whose return address is
  // `return_address`.
  void tell_host_call(std::string_view name, uint32_t return_address) const;
  std::vector<ProvidedImport> provided;
  ImportResolver resolver;  // may be empty
  uint32_t routines_next = layout::routines_begin;

  // The modules mapped, the main one first: where each lies and its TLS
  // callback list (a VA in its image, 0 for none).
  struct Module {
    uint32_t base = 0;
    uint32_t size = 0;  // size_of_image
    uint32_t tls_callbacks = 0;
  };
  std::vector<Module> modules;
  const Module* module_at(uint32_t address) const;
  // Thread-local storage: the thread's array of TLS blocks (0 until a
  // module has one) and how many modules have an index.
  uint32_t tls_pointers = 0;
  uint32_t tls_modules = 0;

  Arena memory{layout::host_memory_begin, layout::host_memory_size, layout::host_memory_begin,
               layout::host_memory_begin, access_read | access_write, "host memory"};
  Arena constants{layout::host_constants_begin, layout::host_constants_size, layout::host_constants_begin,
                  layout::host_constants_begin, access_read, "host constants"};
  Arena heap{layout::heap_begin, layout::heap_size, layout::heap_begin, layout::heap_begin,
             access_read | access_write, "heap"};

  unsigned stack_alignment = 0;  // k: ESP at entry is 4k modulo 16
  // The x87 control word every call starts with and must end with.
  uint16_t x87_control_word = kWindowsX87ControlWord;
  uint64_t total_instructions = 0;
  uint64_t largest_call = 0;  // instructions of the longest call that returned
  uint64_t runs = 0;  // runs of the emulator started

  // The run in progress: a chain of calls, and the call it is making.
  bool running = false;
  CallChain* chain = nullptr;
  bool chain_done = false;              // the last call returned and the run is ending
  std::exception_ptr host_error;        // thrown by the chain's own work
  uint32_t esp_after_return = 0;        // where a correct return leaves ESP
  Returns returns = Returns::nothing;
  bool segments_flat = true;            // DS, ES and GS hold the flat user selector, FS the thread block's
  std::string_view routine;
  std::function<std::string(uint32_t)> address_namer;  // may be empty
  std::function<std::string(uint32_t)> memory_describer;  // may be empty
  std::function<std::string()> return_check;  // may be empty
  // " (heap block ...)", " (module section .rdata)": what `address` is, for faults.
  std::string where(uint32_t address) const {
    if (memory_describer)
      if (std::string described = memory_describer(address); !described.empty()) return " (" + described + ")";
    return space.where(address);
  }
  // The host function running, when one is: its index and the return address of its call.
  std::optional<std::pair<size_t, uint32_t>> host_call;
  // The routine as a fault names it: with the function at `address` when known.
  std::string routine_at(std::string_view name, uint32_t address) const {
    const std::string function = address_namer ? address_namer(address) : std::string();
    return function.empty() ? std::string(name) : std::string(name) + " (" + function + ")";
  }
  uint64_t executed = 0;     // instructions of the routine (and the stubs it called) in this run
  uint64_t limit = 0;        // the run stops before instruction limit + 1
  uint32_t last_guest = 0;   // address of the last instruction outside host code
  uint32_t last_address = 0; // the last instruction run, host stubs included, and its length
  uint32_t last_size = 0;
  uint32_t host_calls = 0;   // host functions the routine called in this run
  std::chrono::steady_clock::time_point deadline;  // of this call, or of its action when earlier
  bool deadline_is_action = false;                  // the action's deadline is the earlier one

  // The host action in progress (begin_action to end_action).
  bool in_action = false;
  std::chrono::steady_clock::time_point action_deadline;
  uint32_t action_host_calls = 0;
  std::optional<Stop> stopped;

  std::vector<uc_hook> hooks;
};

}  // namespace gaugehost
