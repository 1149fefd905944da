// An emulated 32-bit x86 machine holding one loaded module. It maps the image,
// relocates it, binds its imports to host functions, and calls guest routines
// with the Win32 stdcall convention, checking after every call that the
// routine kept that convention. The module runs in user mode, as under
// Windows, within an instruction budget and a deadline per call. Any broken
// rule throws GuestFault.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "image/pe_image.h"

namespace gaugehost {

// A check fired while guest code ran, or guest code did something the host
// cannot allow. The message names the routine and the address, in one line.
struct GuestFault : std::runtime_error {
  GuestFault(std::string routine, uint32_t address, std::string problem);
  std::string routine;  // what the host was calling, e.g. "digit2_up handler of area 5"
  uint32_t address;     // where it happened (instruction or memory address)
  std::string problem;  // e.g. "ESP off by 8 after return (arguments not removed)"
};

enum class Convention { stdcall, cdecl_ };
enum class Returns { nothing, integer, floating };

using GuestArg = std::variant<uint32_t, double>;  // a 32-bit word or an 8-byte double

struct CallOutcome {
  uint32_t eax = 0;
  double value = 0;           // ST(0) rounded to a double (Returns::floating)
  uint64_t instructions = 0;  // x86 instructions the call executed
};

// One call into the module.
struct GuestCall {
  uint32_t address = 0;
  std::span<const GuestArg> args;  // must stay valid until the call has begun
  Returns returns = Returns::nothing;
  // Names the routine in faults and in the crash note ("gauge_update",
  // "handler of area 5"); must stay valid until the call has returned.
  std::string_view routine;
};

// Several calls into the module made in one run of the emulator, with the
// host's work between them: a refresh is one chain. The machine asks for the
// first call, makes it, and after each call that returned within every rule
// hands over its outcome and asks for the next, until next() answers false.
// Whatever returned() or next() throws ends the chain and reaches the caller
// of Machine::run unchanged.
class CallChain {
 public:
  virtual ~CallChain() = default;
  virtual bool next(GuestCall& call) = 0;
  virtual void returned(const CallOutcome& outcome) = 0;
};

class Machine;

// Told of each call into the guest and of each host function the guest
// calls, for the list of the Windows functions each routine of the module
// called (play/call_list.h).
class CallListener {
 public:
  virtual ~CallListener() = default;
  // A call into the guest begins; `routine` as call() or a chain names it.
  virtual void entering(std::string_view routine) = 0;
  // The guest called the host function `name` ("KERNEL32.dll!HeapAlloc", a
  // stub's or a named host routine's); `from_module`: from the main module's
  // own code, its return address in the main module's image.
  virtual void host_function(std::string_view name, bool from_module) = 0;
};

// The arguments of a call from the guest into a host function, read off the
// guest stack: word(0) is the first argument (the one pushed last).
class StackArgs {
 public:
  StackArgs(Machine& machine, uint32_t first_arg_address) : machine_(machine), base_(first_arg_address) {}
  uint32_t word(unsigned index) const;
  double f64(unsigned word_index) const;  // an 8-byte double starting at word `word_index`
  // Where word `index` lies: a variadic function's values start there.
  uint32_t address(unsigned index) const { return base_ + 4 * index; }
 private:
  Machine& machine_;
  uint32_t base_;
};

// The x87 control word Windows gives each thread: all exceptions masked,
// 53-bit precision, round to nearest.
inline constexpr uint16_t kWindowsX87ControlWord = 0x027f;

class Machine {
 public:
  using HostFn = std::function<uint32_t(Machine&, const StackArgs&)>;

  struct Options {
    uint64_t instruction_budget = 2'000'000;  // per call; a runaway loop stops here
    unsigned deadline_ms = 2000;              // per call, host functions included
  };

  Machine();
  explicit Machine(Options options);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Imports the module may call. Register before load(); the DLL name is
  // matched without regard to case. Imports nobody provides are still bound,
  // to a stub that fails the run naming "DLL!function" when it is called.
  void provide_import(std::string dll, std::string function, unsigned arg_words, Convention convention, HostFn fn);
  // Asked at load for each import provide_import did not name: the guest
  // address to bind it to (a host function's stub, or data the host laid
  // out, such as msvcrt's _iob), or 0 for none, which binds the trap that
  // names it. Set before load().
  using ImportResolver = std::function<uint32_t(const std::string& dll, const std::string& name)>;
  void set_import_resolver(ImportResolver resolver);

  // Maps the image at `base` with page protections from its sections,
  // applies base relocations when it moves, binds imports and gives its
  // thread-local data a block and an index. With `base` 0 the image goes to
  // its preferred base, or, when the host's own areas hold that, to the
  // lowest free place, relocated, as Windows does. Throws LoadError when the
  // image cannot be placed (an explicit base that is taken; an image that
  // must move but has no relocations). The first module loaded is the main
  // one, which base(), image_size() and in_image() describe.
  void load(const PeImage& image, uint32_t base = 0);
  // The two steps of load(), for a process of several modules. map_image
  // places and maps one module (its imports not yet bound) and returns its
  // base; `name` names its areas in faults ("module libstdc++-6.dll section
  // .text"), "" for the main module. bind_imports then fills its import
  // slots through provide_import and the resolver, which may map and bind
  // further modules meanwhile: a module is mapped before any module it needs,
  // so that it keeps its own place.
  uint32_t map_image(const PeImage& image, uint32_t base, std::string_view name);
  void bind_imports(const PeImage& image, uint32_t module_base);
  // Calls the TLS callbacks of the module at `module_base`, in list order,
  // with its base, `reason` (1 process attach, 0 detach) and 0, as the
  // loader does before it calls the module's entry routine for the same
  // reason. `stage` names the calls in faults ("process attach", or
  // "libstdc++-6.dll, process attach"). Throws GuestFault from a callback,
  // LoadError for a list that runs out of the image.
  void run_tls_callbacks(uint32_t module_base, uint32_t reason, std::string_view stage);
  // Names the function at a guest address ("adf_knob_up+0x12", or empty when
  // it knows none); every fault then shows the name after the routine's.
  void set_address_namer(std::function<std::string(uint32_t address)> namer);
  // A routine as a fault at `address` names it: "handler of area 7
  // (adf_knob_up+0x12)" when the namer knows the function, else unchanged.
  std::string routine_at(std::string_view routine, uint32_t address) const;
  uint32_t base() const;
  uint32_t image_size() const;
  bool in_image(uint32_t address, uint32_t length) const;

  // A host function reachable from the guest at the returned address.
  uint32_t add_host_function(std::string name, unsigned arg_words, Convention convention, HostFn fn);

  // Zeroed guest memory outside the image for the host's own records and buffers.
  uint32_t allocate(uint32_t size, bool writable = true);
  // Zeroed read/write pages from the heap area, for the heaps to hand out;
  // throws std::runtime_error when the area is spent.
  uint32_t allocate_heap_pages(uint32_t size);
  // The verifying heap's own pages, in a heap area that allocate_heap_pages
  // never takes from (a process uses one heap or the other): maps [address,
  // address + size), whole pages, read/write and zeroed as one area called
  // `name`, or unmaps such an area again. Throws std::logic_error for a
  // range outside the heap area or taken by allocate_heap_pages,
  // std::runtime_error when the emulator refuses.
  void map_heap_pages(uint32_t address, uint32_t size, std::string name);
  void unmap_heap_pages(uint32_t address, uint32_t size);
  // Names what an address means in faults and in the host's reads and writes
  // of unmapped memory ("1 byte past the end of a heap block of 36 bytes,
  // allocated ..."), asked before the machine names the area it lies in;
  // an empty answer leaves that name.
  void set_memory_describer(std::function<std::string(uint32_t address)> describer);
  // While a host function runs: which one, where the module called it from
  // (the return address of its call) and the routine the host was calling.
  struct HostCallSite {
    std::string function;  // "msvcrt.dll!malloc"
    uint32_t return_address = 0;
    std::string routine;   // "gauge_install", "module_init"
  };
  std::optional<HostCallSite> host_call_site() const;
  // What an address is, as faults say it: " (module section .data)", " (1
  // byte past the end of a heap block ...)"; "" for nothing the machine knows.
  std::string describe(uint32_t address) const;
  // Asked after every call into the module that returned within every rule
  // of call(); a non-empty answer is a fault of that routine at its return
  // (a lock it still holds, say).
  void set_return_check(std::function<std::string()> check);
  // A routine of the host's own that runs as guest code (in host code, read
  // and execute only), so that every call it makes into the module is
  // checked like any other: the C runtime's _initterm. Returns its address.
  // A named routine is told to the call listener, as a host function is,
  // each time the guest enters it.
  uint32_t add_host_routine(std::span<const uint8_t> code, std::string name = "");
  // From now on the listener is told of every call into the guest and every
  // host function the guest calls (null: none is).
  void listen(CallListener* listener);
  // Changes the protection of whole pages in [address, address + size)
  // (Access bits); false, changing nothing, unless all of them are mapped.
  bool protect(uint32_t address, uint32_t size, uint32_t access);
  // The mapped area holding `address`: its range and access, for VirtualQuery.
  struct Region {
    uint32_t begin = 0;
    uint64_t end = 0;
    uint32_t access = 0;
    bool image = false;  // part of a module's image
    uint32_t allocation_base = 0;  // for an image: the module's base
  };
  std::optional<Region> region_at(uint32_t address) const;

  // Host-side access to guest memory; throws GuestFault for unmapped addresses.
  void read(uint32_t address, std::span<uint8_t> out) const;
  void write(uint32_t address, std::span<const uint8_t> bytes);
  uint32_t read32(uint32_t address) const;
  void write32(uint32_t address, uint32_t value);
  double read_f64(uint32_t address) const;
  void write_f64(uint32_t address, double value);
  std::string read_cstring(uint32_t address, size_t max_length) const;
  // A UTF-16 string's units up to its terminating 0 (left out), at most `max_units`.
  std::vector<uint16_t> read_wide_cstring(uint32_t address, size_t max_units) const;

  // Whether the module's pages, as mapped, let all of [address, address +
  // length) be written. When they do not, `blocked_by` names what the first
  // page that may not be written belongs to: its section (".rdata"), the
  // sections sharing it (".text+.rdata"), "headers" or "padding"; "" when
  // the bytes do not lie in the image at all.
  bool image_writable(uint32_t address, uint32_t length, std::string& blocked_by) const;

  // A write the host makes on the guest's behalf, as a host function filling a
  // guest buffer: it honours page protections like a guest store would, so a
  // write into read-only or unmapped memory throws GuestFault and nothing is
  // written. (write() above is the host's own and may write anywhere mapped.)
  void write_as_guest(uint32_t address, std::span<const uint8_t> bytes);

  // Calls a guest routine with the stdcall convention and checks, on return:
  // ESP restored exactly, EBX/ESI/EDI/EBP preserved, direction flag clear,
  // x87 stack holding one value for Returns::floating and none otherwise, the
  // x87 control word as the call found it, no bad memory access, no write
  // into read-only memory, the instruction budget not exceeded, and
  // execution really ended at the return address.
  CallOutcome call(uint32_t address, std::span<const GuestArg> args, Returns returns, std::string_view routine);

  // Makes a chain of calls, each called and checked as call() does, in one
  // run of the emulator.
  void run(CallChain& chain);

  // A host action (a refresh, a click) makes several calls into the module;
  // the deadline and a host-call bound hold for the action as a whole too.
  // begin_action() answers false, and changes nothing, inside an action.
  bool begin_action();
  void end_action();

  // ESP at the call (after the arguments and return address are pushed)
  // lies at 4 * k modulo 16; Win32 guarantees only 4-byte alignment.
  void set_stack_alignment(unsigned k);

  // The x87 control word every call starts with (default
  // kWindowsX87ControlWord); a call must end with the same word. A host that
  // draws with a 3D card commonly runs at 24-bit precision (0x7f).
  void set_x87_control_word(uint16_t word);

  uint64_t instructions_total() const;
  // The most x86 instructions any one call into the module has taken (a
  // chain's calls each counted alone), since the machine started or since
  // the last reset_largest_call().
  uint64_t largest_call_instructions() const;
  // Starts that count afresh: each play of a scenario on a loaded module
  // counts its own calls, not the load's or an earlier play's.
  void reset_largest_call();
  // Runs of the emulator started so far: one per call() or run().
  uint64_t emulator_runs() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gaugehost
