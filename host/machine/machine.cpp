// Setting up the emulator, loading the module image and host access to guest
// memory. Calls into the guest are in guest_call.cpp, calls out of it (stubs)
// in host_calls.cpp.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>

#include "machine/hex.h"
#include "machine/image_mapping.h"
#include "machine/machine_impl.h"
#include "machine/thread_block.h"

namespace gaugehost {
namespace {

// Used for DLL names, which are matched without regard to case; function names are compared
// exactly. The unsigned char parameter matters, because std::tolower is undefined for negative
// values.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// The host code page as the constructor lays it down: the return address
// (int 0x2f; ret), the iretd that enters user mode, and int3 everywhere else
// so that a stray jump into host code traps instead of running zeros.
void lay_host_code(uint8_t* code) {
  // The fill has to come first, since the few real instructions are then written over it.
  std::memset(code, 0xcc, layout::host_code_size);
  uint8_t* back = code + (layout::return_address - layout::host_code_begin);
  back[0] = 0xcd;  // int 0x2f
  back[1] = layout::return_vector;
  back[2] = 0xc3;  // ret
  code[layout::user_mode_entry - layout::host_code_begin] = 0xcf;  // iretd
}

constexpr uint32_t cr0_numeric_error = 0x20;

// A flat 4 GiB segment descriptor: base 0, limit 0xfffff in 4 KiB units,
// 32-bit, present, accessed.
uint64_t flat_descriptor(unsigned privilege, bool code) {
  const uint64_t type = code ? 0xb : 0x3;  // execute/read or read/write, accessed
  const uint64_t access = 0x80 | uint64_t(privilege) << 5 | 0x10 | type;
  // The limit's low 16 bits sit at the bottom and its top 4 at bit 48, with the access byte at bit
  // 40 and the flags at bit 52. For user code the access byte is 0xfb and the descriptor
  // 0x00cffb000000ffff.
  return 0xffff | access << 40 | uint64_t(0xf) << 48 | uint64_t(0xc) << 52;
}

// A user-mode read/write data segment over one page at `base` (byte
// granularity, limit 0xfff), present and accessed: FS over the thread block.
uint64_t page_descriptor(uint32_t base) {
  const uint64_t access = 0x80 | uint64_t(3) << 5 | 0x10 | 0x3;
  // The base is stored in two pieces, its low 24 bits from bit 16 and its top 8 from bit 56. A
  // base of 0x12345678 gives 0x1240f33456780fff.
  return 0xfff | uint64_t(base & 0xffffff) << 16 | access << 40 | uint64_t(0x4) << 52 | uint64_t(base >> 24) << 56;
}

// The thread and process blocks as a fresh thread of a fresh process has
// them, with the loader data and process parameters they point to.
void lay_thread_and_process(AddressSpace& space, uint32_t loader_data, uint32_t parameters, uint32_t expansion) {
  // The view is the host's pointer to the guest's memory, so each assignment below is at once
  // visible to the guest, and every address stored must be a guest address.
  auto& teb = *reinterpret_cast<ThreadBlock*>(space.view(layout::thread_block, sizeof(ThreadBlock)));
  teb.exception_list = kNoExceptionFrame;
  // The stack grows downwards, so its base is the high end and its limit the low one.
  teb.stack_base = layout::stack_end;
  teb.stack_limit = layout::stack_begin;
  teb.self = layout::thread_block;
  teb.process_id = kProcessId;
  teb.thread_id = kThreadId;
  teb.process_block = layout::process_block;
  // Both links point at the list head itself, which is how a circular list says it is empty. A
  // null link would send a guest that walks the list to address 0.
  teb.tls_links[0] = teb.tls_links[1] = layout::thread_block + offsetof(ThreadBlock, tls_links);
  teb.tls_expansion_slots = expansion;
  auto& peb = *reinterpret_cast<ProcessBlock*>(space.view(layout::process_block, sizeof(ProcessBlock)));
  peb.mutant = 0xffffffff;
  peb.loader_data = loader_data;
  peb.process_parameters = parameters;
  peb.number_of_processors = 1;
  // What the judge's Wine reports to a program (its Windows 7, service pack
  // 1): 6.1, build 7601, the service pack field left 0.
  peb.os_major_version = 6;
  peb.os_minor_version = 1;
  peb.os_build_number = 7601;
  peb.os_platform_id = 2;
  auto& ldr = *reinterpret_cast<LoaderData*>(space.view(loader_data, sizeof(LoaderData)));
  ldr.length = sizeof(LoaderData);
  ldr.initialized = 1;
  // These are empty circular lists too. The head's offset inside the host structure is added to
  // the guest address of the block, since the host pointer would mean nothing to the guest.
  for (uint32_t* list : {ldr.in_load_order, ldr.in_memory_order, ldr.in_initialization_order})
    list[0] = list[1] = loader_data + uint32_t(reinterpret_cast<uint8_t*>(list) - reinterpret_cast<uint8_t*>(&ldr));
}

}  // namespace

// The base class is initialised before the members, so the message is built while the parameters
// still hold their text; only then are they moved from.
GuestFault::GuestFault(std::string routine_, uint32_t address_, std::string problem_)
    : std::runtime_error(routine_ + " at " + hex32(address_) + ": " + problem_),
      routine(std::move(routine_)),
      address(address_),
      problem(std::move(problem_)) {}

uint32_t StackArgs::word(unsigned index) const { return machine_.read32(base_ + 4 * index); }
// The index counts 32-bit words, not arguments, and a double fills two. For a guest function
// taking (int, double, int) the arguments are word(0), f64(1) and word(3).
double StackArgs::f64(unsigned word_index) const { return machine_.read_f64(base_ + 4 * word_index); }

// Builds the machine in an order the steps depend on: the engine, the fixed areas, the host code
// and tables written into them, the guest's thread and process blocks, the hooks, and last the
// switch to user mode. A failure in an emulator call made here ends in an exception, so a
// constructed Impl is ready to load a module.
Machine::Impl::Impl(Machine& machine_, Options options_) : machine(machine_), options(options_) {
  uc_err err = uc_open(UC_ARCH_X86, UC_MODE_32, &uc);
  if (err != UC_ERR_OK) throw std::runtime_error(std::string("cannot start the x86 emulator: ") + uc_strerror(err));
  space.attach(uc);
  space.map(layout::stack_begin, layout::stack_size, access_read | access_write, "stack");
  space.map(layout::host_code_begin, layout::host_code_size, access_read | access_execute, "host code");
  // The guest may only read the tables; the host fills them through its own view, which does not
  // depend on the guest's rights.
  space.map(layout::host_tables_begin, layout::host_tables_size, access_read, "host tables");
  space.map(layout::thread_block, layout::page_size, access_read | access_write, "thread block");
  space.map(layout::process_block, layout::page_size, access_read | access_write, "process block");
  // Nothing has run yet, so nothing is translated: the host writes its code
  // and tables straight into the memory behind them.
  lay_host_code(space.view(layout::host_code_begin, layout::host_code_size));
  // A selector picks its descriptor by position, so this order must agree with the selector
  // constants that enter_user_mode loads. Entry 0 is the null descriptor the processor reserves.
  const uint64_t descriptors[layout::descriptor_count] = {
      0, flat_descriptor(0, true), flat_descriptor(0, false), flat_descriptor(3, true), flat_descriptor(3, false),
      0, 0, page_descriptor(layout::thread_block)};
  std::memcpy(space.view(layout::descriptor_table, sizeof descriptors), descriptors, sizeof descriptors);
  // These three blocks are allocated before the thread and process blocks are laid down, because
  // those store their addresses.
  const uint32_t loader_data = grow(memory, sizeof(LoaderData));
  const uint32_t parameters = grow(memory, kProcessParametersSize);
  const uint32_t expansion = grow(memory, 4 * kTlsExpansionSlots);
  lay_thread_and_process(space, loader_data, parameters, expansion);

  // Every hook goes in before the first run: the code hook counts
  // instructions against the budget, the others record what went wrong.
  auto add = [&](int type, void* callback) {
    uc_hook hook;
    // A begin of 1 above an end of 0 asks for the hook at every address. The Impl pointer goes
    // along as user data, so the object must stay where it is while the engine lives.
    err = uc_hook_add(uc, &hook, type, callback, this, 1, 0);
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("cannot hook the x86 emulator: ") + uc_strerror(err));
    hooks.push_back(hook);
  };
  // The unary plus turns the captureless lambda into a plain function pointer, the only form the C
  // interface can call; the state arrives through the last parameter.
  add(UC_HOOK_CODE, reinterpret_cast<void*>(+[](uc_engine*, uint64_t address, uint32_t size, void* impl) {
        static_cast<Impl*>(impl)->on_instruction(uint32_t(address), size);
      }));
  add(UC_HOOK_MEM_INVALID,
      reinterpret_cast<void*>(+[](uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* impl) {
        // The result goes back to the emulator, which takes false to mean that the access was not
        // repaired and the run must end.
        return static_cast<Impl*>(impl)->on_bad_access(type, uint32_t(address), size);
      }));
  add(UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(+[](uc_engine*, void* impl) {
        static_cast<Impl*>(impl)->on_invalid_instruction();
        // False tells the emulator that the instruction was not handled, so the run stops instead
        // of carrying on behind it.
        return false;
      }));
  add(UC_HOOK_INTR, reinterpret_cast<void*>(+[](uc_engine*, uint32_t number, void* impl) {
        static_cast<Impl*>(impl)->on_interrupt(number);
      }));
  // The emulator runs port I/O and system calls through hooks instead of
  // checking privilege; in user mode each of them is refused.
  auto add_instruction = [&](int instruction, void* callback) {
    uc_hook hook;
    // The same registration as in add, with the instruction id as the extra argument this hook
    // type needs.
    err = uc_hook_add(uc, &hook, UC_HOOK_INSN, callback, this, 1, 0, instruction);
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("cannot hook the x86 emulator: ") + uc_strerror(err));
    hooks.push_back(hook);
  };
  add_instruction(UC_X86_INS_IN, reinterpret_cast<void*>(+[](uc_engine*, uint32_t, int, void* impl) -> uint32_t {
                    static_cast<Impl*>(impl)->on_system_instruction("in", "general protection fault in user mode");
                    // The callback has to supply the value that the port read would deliver; the
                    // refusal itself is recorded by the call above.
                    return 0;
                  }));
  add_instruction(UC_X86_INS_OUT, reinterpret_cast<void*>(+[](uc_engine*, uint32_t, int, uint32_t, void* impl) {
                    static_cast<Impl*>(impl)->on_system_instruction("out", "general protection fault in user mode");
                  }));
  static constexpr const char* system_call = "a system call, which the host does not serve";
  add_instruction(UC_X86_INS_SYSCALL, reinterpret_cast<void*>(+[](uc_engine*, void* impl) {
                    static_cast<Impl*>(impl)->on_system_instruction("syscall", system_call);
                  }));
  add_instruction(UC_X86_INS_SYSENTER, reinterpret_cast<void*>(+[](uc_engine*, void* impl) {
                    static_cast<Impl*>(impl)->on_system_instruction("sysenter", system_call);
                  }));

  // Must come last: it runs an instruction, which needs the stack, the host code, the descriptors
  // and the hooks in place.
  enter_user_mode();
}

// Loads the descriptor table, then runs one iretd at privilege level 0 that
// lands on run_end at privilege level 3. From then on every run
// starts in user mode: the emulator keeps the privilege level between runs,
// and nothing the module can execute raises it again. The CPU state as it
// stands then is kept, to be put back after a run that a CPU exception ended.
void Machine::Impl::enter_user_mode() {
  // The limit is the offset of the table's last byte, not its size: eight descriptors of 8 bytes
  // give 63.
  uc_x86_mmr table{.selector = 0, .base = layout::descriptor_table,
                   .limit = layout::descriptor_count * 8 - 1, .flags = 0};
  uc_err err = uc_reg_write(uc, UC_X86_REG_GDTR, &table);
  // Numeric errors are reported as exceptions (CR0.NE), as Windows runs the
  // x87: an unmasked x87 exception faults at the next x87 instruction.
  const uint32_t cr0 = reg(UC_X86_REG_CR0) | cr0_numeric_error;
  // Each step from here on runs only while err is still UC_ERR_OK, so the first failure is kept
  // and reported by the check at the end.
  if (err == UC_ERR_OK) err = uc_reg_write(uc, UC_X86_REG_CR0, &cr0);
  // The iretd can only lower the privilege, so the run has to begin with the level 0 code and
  // stack segments loaded.
  for (int id : {UC_X86_REG_CS, UC_X86_REG_SS, UC_X86_REG_DS, UC_X86_REG_ES}) {
    const uint32_t selector = id == UC_X86_REG_CS ? layout::kernel_code_selector : layout::kernel_data_selector;
    if (err == UC_ERR_OK) err = uc_reg_write(uc, id, &selector);
  }
  const uint32_t user_esp = layout::stack_end - 16;
  // The order in which iretd pops its frame when it changes privilege: EIP, CS, EFLAGS, ESP, SS.
  const uint32_t frame[5] = {layout::run_end, layout::user_code_selector, 0x202, user_esp,
                             layout::user_data_selector};
  // The frame lies just below the stack pointer it restores. Its five words take 20 bytes, so ESP
  // starts at stack_end - 36.
  const uint32_t esp = user_esp - sizeof frame;
  if (err == UC_ERR_OK) err = uc_mem_write(uc, esp, frame, sizeof frame);
  if (err == UC_ERR_OK) err = uc_reg_write(uc, UC_X86_REG_ESP, &esp);
  // The run ends when EIP reaches run_end, which is also the address in the frame, so the iretd is
  // the only instruction executed.
  if (err == UC_ERR_OK) err = uc_emu_start(uc, layout::user_mode_entry, layout::run_end, 0, 0);
  // The iretd loads only CS and SS. The other segment registers are set here with user selectors,
  // FS with the one that covers the thread block.
  for (int id : {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS}) {
    const uint32_t selector = id == UC_X86_REG_FS ? layout::thread_block_selector : layout::user_data_selector;
    if (err == UC_ERR_OK) err = uc_reg_write(uc, id, &selector);
  }
  // An emulator run can be stopped early and still return UC_ERR_OK, so the registers are checked
  // to prove that the switch took place.
  const bool in_user_mode = reg(UC_X86_REG_CS) == layout::user_code_selector &&
                            reg(UC_X86_REG_SS) == layout::user_data_selector &&
                            reg(UC_X86_REG_EIP) == layout::run_end && !stopped;
  if (err == UC_ERR_OK && !in_user_mode) throw std::runtime_error("the x86 emulator did not enter user mode");
  if (err == UC_ERR_OK) err = uc_context_alloc(uc, &user_mode);
  // Saved only after the segment registers are set, so that restoring the context brings back a
  // complete user-mode state.
  if (err == UC_ERR_OK) err = uc_context_save(uc, user_mode);
  if (err != UC_ERR_OK) throw std::runtime_error(std::string("cannot enter user mode: ") + uc_strerror(err));
}

// Memory the guest cannot execute holds no translated code, so a plain copy
// will do; elsewhere the emulator's own write keeps its translations in step.
void Machine::Impl::write(uint32_t address, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;  // an empty span may hold no pointer, which memcpy must not get
  if (uint8_t* target = space.writable_view(address, uint32_t(bytes.size()))) {
    std::memcpy(target, bytes.data(), bytes.size());
    return;
  }
  // Without a direct view the range may be unmapped. This check throws a GuestFault that names the
  // bad address before the emulator is asked to write.
  require_mapped(address, uint32_t(bytes.size()), "write to");
  uc_mem_write(uc, address, bytes.data(), bytes.size());
}

Machine::Impl::~Impl() {
  // The context belongs to the engine, so it is released before the engine is closed.
  if (user_mode) uc_context_free(user_mode);
  if (uc) uc_close(uc);
}

void Machine::Impl::write_exception_list_end() {
  // Puts back the end marker that lay_thread_and_process stored, which leaves the guest's chain of
  // exception handlers empty.
  std::memcpy(space.view(layout::thread_block + offsetof(ThreadBlock, exception_list), 4), &kNoExceptionFrame, 4);
}

uint32_t Machine::Impl::reg(int id) const {
  // The value starts at 0 so that a failed read gives 0 instead of an indeterminate value.
  uint32_t value = 0;
  uc_reg_read(uc, id, &value);
  return value;
}

void Machine::Impl::set_reg(int id, uint32_t value) { uc_reg_write(uc, id, &value); }

// Blames the guest routine at the address while the guest runs; outside a run the fault is
// attributed to the host.
[[noreturn]] void Machine::Impl::host_fault(uint32_t address, std::string problem) const {
  throw GuestFault(running ? routine_at(routine, address) : std::string("host"), address, std::move(problem));
}

void Machine::Impl::require_mapped(uint32_t address, uint32_t length, const char* what) const {
  uint32_t bad = 0;
  // Asking for access_none tests only that the range is mapped, whatever its rights. On failure
  // bad holds the offending address, which becomes the address of the fault.
  if (!space.allows(address, length, access_none, &bad))
    host_fault(bad, std::string(what) + " unmapped memory at " + hex32(bad) + where(bad));
}

// Hands out memory from an arena by moving next forward; nothing is ever given back. Blocks start
// on 16 bytes and pages are mapped in 64 KiB steps as they are needed. With next and mapped_end
// both at 0x10000000, a request for 20 bytes returns 0x10000000 and maps up to 0x10010000; the
// next request returns 0x10000020 without mapping anything.
uint32_t Machine::Impl::grow(Arena& arena, uint32_t size) {
  const uint32_t chunk = 0x10000;
  const uint32_t start = (arena.next + 15) & ~15u;
  // A request for 0 bytes still takes one, so two such requests get different addresses. The
  // 64-bit sum keeps a huge size from wrapping past the limit check.
  const uint64_t end = uint64_t(start) + std::max<uint32_t>(size, 1);
  if (end > uint64_t(arena.begin) + arena.size)
    throw std::runtime_error(std::string(arena.name) + " exhausted: " + std::to_string(size) + " bytes asked, " +
                             std::to_string(arena.begin + arena.size - start) + " left");
  if (end > arena.mapped_end) {
    const uint32_t new_end = uint32_t((end + chunk - 1) / chunk * chunk);
    space.map(arena.mapped_end, new_end - arena.mapped_end, arena.access, arena.name);
    arena.mapped_end = new_end;
  }
  arena.next = uint32_t(end);
  return start;
}

Machine::Machine() : Machine(Options{}) {}
// Impl keeps a reference to this Machine, so the Machine must not change its address during its
// life.
Machine::Machine(Options options) : impl_(std::make_unique<Impl>(*this, options)) {}
Machine::~Machine() = default;

void Machine::provide_import(std::string dll, std::string function, unsigned arg_words, Convention convention,
                             HostFn fn) {
  // Imports are bound while the module loads, so a function provided later would never be found.
  if (!impl_->modules.empty())
    throw std::logic_error("import " + dll + "!" + function + " provided after the module was loaded");
  // The DLL name is stored in lower case because bind_imports compares it with a lowered name. If
  // the same function is provided twice, the first entry wins, as the search runs from the front.
  impl_->provided.push_back({.dll = lower(std::move(dll)),
                             .function = std::move(function),
                             .arg_words = arg_words,
                             .convention = convention,
                             .fn = std::move(fn)});
}

// Asked by bind_imports for each function that provide_import did not cover; a result of 0 means
// the resolver does not know it either.
void Machine::set_import_resolver(ImportResolver resolver) { impl_->resolver = std::move(resolver); }

namespace {

// IMAGE_TLS_DIRECTORY32, read from the relocated image.
struct TlsDirectory {
  // The order and width of the fields must match the directory in the image, since map_image
  // copies the bytes straight over them. The first four hold virtual addresses, not RVAs.
  uint32_t raw_data_start, raw_data_end, index_address, callbacks, zero_fill, characteristics;
};

constexpr uint32_t max_tls_block = 0x40000;  // template and zero fill; runtimes use a few hundred bytes
// Also the length of the pointer array that map_image allocates once, so an index must stay below
// it.
constexpr uint32_t max_tls_modules = 64;

}  // namespace

const Machine::Impl::Module* Machine::Impl::module_at(uint32_t address) const {
  // One unsigned comparison covers both ends: an address below the base wraps to a huge
  // difference. For base 0x10000000 the address 0x0ffffff0 gives 0xfffffff0, which no module size
  // exceeds.
  for (const Module& module : modules)
    if (address - module.base < module.size) return &module;
  return nullptr;
}

// Loads the main module, which becomes modules[0]; base(), image_size() and in_image() refer to
// that entry. A base of 0 asks for the preferred base, or another one if that is taken. Mapping
// finishes before the binding starts, because it is evaluated as an argument of bind_imports.
void Machine::load(const PeImage& image, uint32_t base) {
  if (!impl_->modules.empty()) throw LoadError("a module is already loaded at " + hex32(impl_->modules[0].base));
  bind_imports(image, map_image(image, base, ""));
}

// Maps one module and returns the base it ended up at. The import slots are left at 0 for
// bind_imports to fill, and the TLS callbacks are only noted for run_tls_callbacks. An image
// rejected with a LoadError leaves the emulator's memory and the module list as they were.
uint32_t Machine::map_image(const PeImage& image, uint32_t base, std::string_view name) {
  Impl& m = *impl_;
  check_image(image);
  const uint32_t size = mapped_size(image);
  const bool relocations_stripped = image.characteristics & 0x0001;
  std::vector<std::pair<uint32_t, uint64_t>> taken;
  for (const Impl::Module& module : m.modules) taken.emplace_back(module.base, uint64_t(module.base) + module.size);
  auto overlap = [&](uint32_t at) {
    for (const auto& [begin, end] : taken)
      if (at < end && uint64_t(at) + size > begin)
        return "image at " + hex32(at) + "-" + hex32(uint32_t(uint64_t(at) + size - 1)) +
               " overlaps a module at " + hex32(begin);
    return std::string();
  };
  if (base == 0) {
    // Windows loads a module whose preferred base is taken somewhere else
    // and relocates it; one without relocations cannot move.
    base = image.image_base;
    // Keeps the reason why the preferred base failed, so that the errors below can say what stood
    // in the way when moving is impossible too.
    std::string taken_by = placement_problem(base, size);
    if (taken_by.empty()) taken_by = overlap(base);
    if (!taken_by.empty()) {
      if (relocations_stripped)
        throw LoadError(taken_by + ", and the image cannot move from its preferred base: its relocations were stripped");
      base = free_base(size, taken);
      if (base == 0) throw LoadError(taken_by + ", and there is no room to move it to");
    }
  }
  // For a base chosen by the caller this is the first test of the placement; for one found above
  // it only confirms the result.
  check_placement(base, size);
  if (std::string problem = overlap(base); !problem.empty()) throw LoadError(problem);
  if (base != image.image_base && relocations_stripped)
    throw LoadError("image cannot move from its preferred base " + hex32(image.image_base) +
                    ": its relocations were stripped");

  // Everything that can reject the image happens on a copy, before the
  // emulator is touched.
  std::vector<uint8_t> bytes = image.image;
  // Extends the copy with zeros to whole pages, because the loop below copies complete page runs
  // out of it.
  bytes.resize(size, 0);
  // The span stops at size_of_image, so a relocation cannot reach into the zero padding. The
  // unsigned difference also serves a move to a lower address.
  apply_relocations(std::span(bytes).first(image.size_of_image), image.relocations, base - image.image_base);
  // Writing 0 proves that each slot lies inside the image. bind_imports can then write the final
  // addresses without a range check of its own.
  for (const ImportedFunction& import : image.imports)
    bind_import_slot(std::span(bytes).first(image.size_of_image), import, 0);

  // The module's thread-local data: its block made from the template, its
  // index written where the module reads it.
  std::optional<TlsDirectory> tls;
  // Turns an address from the directory into an RVA. The comparison with base has to come first,
  // because the subtraction would wrap for a smaller address.
  auto tls_rva = [&](uint32_t va, uint32_t length, const char* what) {
    if (va < base || uint64_t(va - base) + length > image.size_of_image)
      throw LoadError(std::string("TLS directory: ") + what + " at " + hex32(va) + " lies outside the image");
    return va - base;
  };
  if (image.has_tls) {
    TlsDirectory d;
    // Read after the relocations were applied, so the addresses in it refer to the base chosen
    // above.
    std::memcpy(&d, bytes.data() + image.tls_directory_rva, sizeof d);
    if (d.raw_data_end < d.raw_data_start)
      throw LoadError("TLS directory: its data ends at " + hex32(d.raw_data_end) + ", before it starts at " +
                      hex32(d.raw_data_start));
    if (uint64_t(d.raw_data_end - d.raw_data_start) + d.zero_fill > max_tls_block)
      throw LoadError("TLS directory: a thread's block of " + std::to_string(uint64_t(d.raw_data_end - d.raw_data_start) + d.zero_fill) +
                      " bytes is more than the host gives (" + std::to_string(max_tls_block) + ")");
    // An empty template is not checked, since no byte of it will be copied and its start address
    // may be meaningless.
    if (d.raw_data_end > d.raw_data_start) tls_rva(d.raw_data_start, d.raw_data_end - d.raw_data_start, "its data");
    const uint32_t index_rva = tls_rva(d.index_address, 4, "its index");
    // Only the first entry is checked here, as the length is not known yet; run_tls_callbacks
    // checks each entry as it reads it.
    if (d.callbacks) tls_rva(d.callbacks, 4, "its callback list");
    if (m.tls_modules == max_tls_modules) throw LoadError("no TLS index left for the module");
    const uint32_t index = m.tls_modules;
    // Goes into the copy, so the module finds its index in place from the first instruction. It is
    // the same number that selects the slot in the pointer array below.
    std::memcpy(bytes.data() + index_rva, &index, 4);
    tls = d;
  }

  // Nothing of the module has run yet, so nothing is translated: the bytes go
  // straight into the memory behind each run of pages.
  const std::string area_prefix = name.empty() ? "module " : "module " + std::string(name) + " ";
  for (const PageRun& run : page_runs(image)) {
    m.space.map(base + run.rva, run.size, run.access, area_prefix + run.name);
    // Filled through the host's view, so a run mapped read-only for the guest receives its bytes
    // as well.
    std::memcpy(m.space.view(base + run.rva, run.size), bytes.data() + run.rva, run.size);
  }
  // Records the unrounded size, so the padding behind size_of_image does not count as part of the
  // module.
  Impl::Module module{.base = base, .size = image.size_of_image, .tls_callbacks = 0};
  if (tls) {
    const uint32_t template_size = tls->raw_data_end - tls->raw_data_start;
    const uint32_t block = m.grow(m.memory, template_size + tls->zero_fill);
    // Copied from the relocated bytes, so pointers inside the template are already right. The zero
    // fill behind it is not written, since grow hands out memory that was not used before.
    if (template_size) m.write(block, std::span(bytes).subspan(tls->raw_data_start - base, template_size));
    // The array is made for the first module with thread-local data and shared by the later ones.
    // The guest reaches it through the thread block, then picks its block by index.
    if (!m.tls_pointers) {
      m.tls_pointers = m.grow(m.memory, 4 * max_tls_modules);
      write32(layout::thread_block + offsetof(ThreadBlock, thread_local_storage_pointer), m.tls_pointers);
    }
    write32(m.tls_pointers + 4 * m.tls_modules, block);
    ++m.tls_modules;
    module.tls_callbacks = tls->callbacks;
  }
  // Listed only when everything above has succeeded, so code that walks the modules does not see a
  // half-mapped one.
  m.modules.push_back(module);
  return base;
}

// Fills the import slots of a module that map_image has placed. Each function comes from the
// host's provided list, else from the resolver, else from a stub without a body, so an unknown
// import does not stop the load.
void Machine::bind_imports(const PeImage& image, uint32_t module_base) {
  Impl& m = *impl_;
  std::map<std::string, uint32_t> bound;  // "dll!function", DLL in lower case -> stub or data
  for (const ImportedFunction& import : image.imports) {
    const std::string dll = lower(import.dll);
    // A function imported through several slots is looked up once, and all of its slots get the
    // same address. Without this, each slot would get its own stub.
    auto [at, fresh] = bound.try_emplace(dll + "!" + import.name, 0);
    if (fresh) {
      auto provided = std::find_if(m.provided.begin(), m.provided.end(), [&](const Impl::ProvidedImport& p) {
        return p.dll == dll && p.function == import.name;
      });
      const std::string name = import.dll + "!" + import.name;
      if (provided != m.provided.end())
        at->second = m.add_stub(name, provided->arg_words, provided->convention, provided->fn);
      else if (uint32_t resolved = m.resolver ? m.resolver(import.dll, import.name) : 0)
        at->second = resolved;
      else
        at->second = m.add_stub(name, 0, Convention::cdecl_, nullptr);
    }
    // The module has not run: its slot, wherever its section lies, takes the
    // host's own write.
    const uint32_t slot = module_base + import.iat_rva;
    m.write(slot, std::span(reinterpret_cast<const uint8_t*>(&at->second), 4));
  }
}

void Machine::run_tls_callbacks(uint32_t module_base, uint32_t reason, std::string_view stage) {
  const Impl::Module* module = impl_->module_at(module_base);
  // The address must be the exact base; one in the middle of a module is refused, as the callbacks
  // are given this value as their module handle.
  if (!module || module->base != module_base) throw std::logic_error("no module at " + hex32(module_base));
  // Copied out before the first call: modules is a vector, and if one were added during a callback
  // the pointer into it could dangle.
  const uint32_t list = module->tls_callbacks, size = module->size;
  constexpr uint32_t max_callbacks = 1000;
  // A list address of 0 means that the module has no callbacks, and the loop does not start.
  for (uint32_t i = 0; list; ++i) {
    // The list is read as the module has it now: a runtime may add to it.
    const uint32_t entry = list + 4 * i;
    // Needs four whole bytes inside the image: with size 0x3000 an entry at offset 0x2ffc passes
    // and one at 0x2ffd does not. An entry below the base wraps to a large offset and fails the
    // first test.
    if (entry - module_base > size || size - (entry - module_base) < 4)
      throw LoadError("the TLS callback list at " + hex32(list) + " runs past the end of the image");
    const uint32_t callback = read32(entry);
    if (callback == 0) return;
    // Tested after the terminator, so a list of exactly 1000 callbacks is still accepted.
    if (i == max_callbacks) throw LoadError("more than " + std::to_string(max_callbacks) + " TLS callbacks");
    const GuestArg args[] = {module_base, reason, 0u};
    const std::string routine = "TLS callback " + std::to_string(i + 1) + " (" + std::string(stage) + ")";
    call(callback, args, Returns::nothing, routine);
  }
}

uint32_t Machine::base() const { return impl_->modules.empty() ? 0 : impl_->modules[0].base; }

void Machine::set_address_namer(std::function<std::string(uint32_t)> namer) {
  impl_->address_namer = std::move(namer);
}

std::string Machine::routine_at(std::string_view routine, uint32_t address) const {
  return impl_->routine_at(routine, address);
}
uint32_t Machine::image_size() const { return impl_->modules.empty() ? 0 : impl_->modules[0].size; }

bool Machine::in_image(uint32_t address, uint32_t length) const {
  const Impl& m = *impl_;
  if (m.modules.empty()) return false;
  const Impl::Module& main = m.modules[0];
  // Only the main module counts, up to its unrounded size. The 64-bit sums keep a range near the
  // top of the address space from wrapping into the image.
  return address >= main.base && uint64_t(address) + length <= uint64_t(main.base) + main.size;
}

bool Machine::image_writable(uint32_t address, uint32_t length, std::string& blocked_by) const {
  const Impl& m = *impl_;
  // Cleared first, so false with an empty blocked_by tells the caller that no protected area was
  // identified, for instance because the range lies outside the image.
  blocked_by.clear();
  if (!in_image(address, length)) return false;
  uint32_t bad = 0;
  if (m.space.allows(address, length, access_write, &bad)) return true;
  if (const AddressSpace::Area* area = m.space.find(bad)) {
    // The image's areas are named "module section .rdata", "module sections
    // .text+.rdata", "module headers".
    blocked_by = area->name;
    // The bare "module " prefix fits every name, so it must come last. "module section .rdata"
    // becomes ".rdata" and "module headers" becomes "headers".
    for (const char* prefix : {"module sections ", "module section ", "module "})
      if (blocked_by.starts_with(prefix)) {
        blocked_by.erase(0, std::strlen(prefix));
        break;
      }
  }
  return false;
}

uint32_t Machine::add_host_function(std::string name, unsigned arg_words, Convention convention, HostFn fn) {
  // Only bind_imports makes stubs without a body, for imports nobody supplied; a function added by
  // name must be callable.
  if (!fn) throw std::invalid_argument("host function " + name + " has no body");
  return impl_->add_stub(std::move(name), arg_words, convention, std::move(fn));
}

uint32_t Machine::allocate(uint32_t size, bool writable) {
  return impl_->grow(writable ? impl_->memory : impl_->constants, size);
}

// Moves heap.mapped_end upwards, and that is the lower bound map_heap_pages accepts, so the two
// ways of taking heap pages share one area from different positions.
uint32_t Machine::allocate_heap_pages(uint32_t size) { return impl_->grow(impl_->heap, size); }

void Machine::map_heap_pages(uint32_t address, uint32_t size, std::string name) {
  Impl& m = *impl_;
  const uint64_t end = uint64_t(address) + size;
  // Pages placed by address must lie above what grow has mapped, and the range must consist of
  // whole pages. The end is computed in 64 bits so that a large size cannot wrap back into the
  // area.
  if (size == 0 || address % layout::page_size || size % layout::page_size || address < m.heap.mapped_end ||
      end > uint64_t(layout::heap_begin) + layout::heap_size)
    throw std::logic_error("heap pages at " + hex32(address) + " of " + std::to_string(size) +
                           " bytes lie outside the free heap area");
  m.space.map(address, size, access_read | access_write, std::move(name));
}

void Machine::unmap_heap_pages(uint32_t address, uint32_t size) {
  Impl& m = *impl_;
  // The same bounds as for mapping, so pages that grow handed out cannot be removed here.
  if (address < m.heap.mapped_end || uint64_t(address) + size > uint64_t(layout::heap_begin) + layout::heap_size)
    throw std::logic_error("heap pages at " + hex32(address) + " lie outside the free heap area");
  m.space.unmap(address, size);
}

void Machine::set_memory_describer(std::function<std::string(uint32_t)> describer) {
  impl_->memory_describer = std::move(describer);
}

std::optional<Machine::HostCallSite> Machine::host_call_site() const {
  const Impl& m = *impl_;
  // Empty unless a host function is being served; then the pair holds that function's index and
  // the guest address it returns to.
  if (!m.host_call) return std::nullopt;
  return HostCallSite{.function = m.host_functions[m.host_call->first].name,
                      .return_address = m.host_call->second,
                      .routine = std::string(m.routine)};
}

std::string Machine::describe(uint32_t address) const { return impl_->where(address); }

void Machine::set_return_check(std::function<std::string()> check) { impl_->return_check = std::move(check); }

void Machine::listen(CallListener* listener) { impl_->listener = listener; }

void Machine::Impl::tell_host_call(std::string_view name, uint32_t return_address) const {
  // The unsigned difference tests both ends of the main module at once. A call from any other
  // module is reported as not coming from the module.
  const bool from_module = !modules.empty() && return_address - modules[0].base < modules[0].size;
  listener->host_function(name, from_module);
}

uint32_t Machine::add_host_routine(std::span<const uint8_t> code, std::string name) {
  Impl& m = *impl_;
  // Routines are packed into the host code area on 16-byte boundaries. routines_next moves only
  // after the size check, so a refused routine uses up no room.
  const uint32_t at = (m.routines_next + 15) & ~15u;
  if (uint64_t(at) + code.size() > layout::routines_end) throw std::runtime_error("no room for a host routine");
  // Nothing has run there yet (it was int3 padding); the emulator's own write
  // keeps any translation of it in step.
  uc_mem_write(m.uc, at, code.data(), code.size());
  // Drops any translation of the old bytes, so the emulator decodes the new routine when it is
  // first reached.
  uc_ctl_remove_cache(m.uc, at, at + uint32_t(code.size()));
  m.routines_next = at + uint32_t(code.size());
  if (!name.empty()) m.named_routines.emplace_back(at, std::move(name));
  return at;
}

bool Machine::protect(uint32_t address, uint32_t size, uint32_t access) {
  // Rights apply to whole pages, so the range is widened to page bounds. With 4 KiB pages, 4 bytes
  // at 0x401ffe cover 0x401000 to 0x403000, two pages, and a size of 0 counts as 1.
  const uint32_t begin = address & ~(layout::page_size - 1);
  const uint64_t end = (uint64_t(address) + std::max<uint32_t>(size, 1) + layout::page_size - 1) & ~uint64_t(layout::page_size - 1);
  uint32_t bad = 0;
  // The entire range must be mapped before anything is changed, so a refused request leaves every
  // page with its old rights.
  if (end > 0x100000000ull || !impl_->space.allows(begin, uint32_t(end - begin), access_none, &bad)) return false;
  impl_->space.protect(begin, uint32_t(end - begin), access);
  return true;
}

std::optional<Machine::Region> Machine::region_at(uint32_t address) const {
  const AddressSpace::Area* area = impl_->space.find(address);
  if (!area) return std::nullopt;
  const Impl::Module* module = impl_->module_at(address);
  // An area is recognised as part of an image by the "module " prefix that map_image gives its
  // names; changing that prefix would break this test and image_writable.
  return Region{.begin = area->begin, .end = area->end, .access = area->access,
                .image = area->name.starts_with("module "), .allocation_base = module ? module->base : 0};
}

void Machine::read(uint32_t address, std::span<uint8_t> out) const {
  // The direct view is the quick way. Where there is none, the emulator reads the range itself,
  // and a failure is then turned into a fault with an address.
  if (const uint8_t* bytes = impl_->space.view(address, uint32_t(out.size()))) {
    std::memcpy(out.data(), bytes, out.size());
    return;
  }
  if (uc_mem_read(impl_->uc, address, out.data(), out.size()) != UC_ERR_OK) {
    // Throws if the cause is unmapped memory, so the general message below is left for the other
    // failures.
    impl_->require_mapped(address, uint32_t(out.size()), "read of");
    impl_->host_fault(address, "read of " + std::to_string(out.size()) + " bytes failed at " + hex32(address));
  }
}

void Machine::write(uint32_t address, std::span<const uint8_t> bytes) {
  impl_->write(address, bytes);
}

// Obeys the rights the guest has on the pages, where write() lets the host change read-only memory
// too.
void Machine::write_as_guest(uint32_t address, std::span<const uint8_t> bytes) {
  const Impl& m = *impl_;
  uint32_t bad = 0;
  if (!m.space.allows(address, uint32_t(bytes.size()), access_write, &bad)) {
    // Throws when the address is not mapped at all, so the next line can truthfully call the
    // memory read-only.
    m.require_mapped(bad, 1, "write to");
    m.host_fault(bad, "write to read-only memory at " + hex32(bad) + m.where(bad));
  }
  impl_->write(address, bytes);
}

uint32_t Machine::read32(uint32_t address) const {
  uint32_t value;
  read(address, std::span(reinterpret_cast<uint8_t*>(&value), 4));
  return value;
}

void Machine::write32(uint32_t address, uint32_t value) {
  write(address, std::span(reinterpret_cast<const uint8_t*>(&value), 4));
}

double Machine::read_f64(uint32_t address) const {
  double value;
  read(address, std::span(reinterpret_cast<uint8_t*>(&value), 8));
  return value;
}

void Machine::write_f64(uint32_t address, double value) {
  write(address, std::span(reinterpret_cast<const uint8_t*>(&value), 8));
}

std::string Machine::read_cstring(uint32_t address, size_t max_length) const {
  std::string text;
  uint8_t chunk[layout::page_size];
  uint64_t at = address;
  while (text.size() < max_length) {
    // Read up to the end of the page, so that an unterminated string running
    // into unmapped memory fails at the first address it cannot read.
    const size_t in_page = layout::page_size - at % layout::page_size;
    // A string at 0x401ff0 is read as 16 bytes first and then a page at a time, with 4 KiB pages.
    // The last piece is cut so that the text never exceeds max_length.
    const size_t count = std::min(in_page, max_length - text.size());
    if (at + count > 0x100000000ull) impl_->host_fault(0, "string at " + hex32(address) + " runs past the address space");
    read(uint32_t(at), std::span(chunk, count));
    const uint8_t* end = std::find(chunk, chunk + count, 0);
    text.append(reinterpret_cast<const char*>(chunk), reinterpret_cast<const char*>(end));
    // A zero byte was found inside the piece, so the string is complete; the terminator is not
    // part of the result. Without one, reading stops at max_length and no error is raised.
    if (end != chunk + count) break;
    at += count;
  }
  return text;
}

std::vector<uint16_t> Machine::read_wide_cstring(uint32_t address, size_t max_units) const {
  std::vector<uint16_t> units;
  for (uint64_t at = address; units.size() < max_units; at += 2) {
    if (at + 2 > 0x100000000ull) impl_->host_fault(0, "string at " + hex32(address) + " runs past the address space");
    uint8_t unit[2];
    // Reads one unit at a time, so an unterminated string fails at the unit it cannot read, and an
    // odd start address needs no special care.
    read(uint32_t(at), unit);
    const uint16_t u = uint16_t(unit[0] | unit[1] << 8);
    if (u == 0) break;
    units.push_back(u);
  }
  return units;
}

void Machine::set_stack_alignment(unsigned k) {
  if (k > 3) throw std::invalid_argument("stack alignment k must be 0 to 3, not " + std::to_string(k));
  impl_->stack_alignment = k;
}

void Machine::set_x87_control_word(uint16_t word) { impl_->x87_control_word = word; }

uint64_t Machine::instructions_total() const { return impl_->total_instructions; }
uint64_t Machine::largest_call_instructions() const { return impl_->largest_call; }

bool Machine::begin_action() {
  Impl& m = *impl_;
  // Nested actions share the outermost one's deadline and count of host calls. Only the caller
  // that got true should call end_action, because that clears the flag whatever the depth.
  if (m.in_action) return false;
  m.in_action = true;
  // A steady clock is used so that a change of the system time neither shortens nor extends the
  // deadline.
  m.action_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m.options.deadline_ms);
  m.action_host_calls = 0;
  return true;
}

void Machine::end_action() { impl_->in_action = false; }

}  // namespace gaugehost
