// Setting up the emulator, loading the module image and host access to guest
// memory. Calls into the guest are in guest_call.cpp, calls out of it (stubs)
// in host_calls.cpp.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "machine/hex.h"
#include "machine/image_mapping.h"
#include "machine/machine_impl.h"

namespace gaugehost {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

void put32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }

// The host code page as the constructor lays it down: the stop address, the
// float return trampoline, and int3 everywhere else so that a stray jump into
// host code traps instead of running zeros.
std::vector<uint8_t> host_code() {
  std::vector<uint8_t> code(layout::host_code_size, 0xcc);
  uint8_t* at = code.data() + (layout::float_trampoline - layout::host_code_begin);
  at[0] = 0xd9;  // fnstenv [x87_environment]
  at[1] = 0x35;
  put32(at + 2, layout::x87_environment);
  at[6] = 0xdd;  // fstp qword [float_result]
  at[7] = 0x1d;
  put32(at + 8, layout::float_result);
  at[12] = 0xe9;  // jmp stop_address
  put32(at + 13, layout::stop_address - (layout::float_trampoline + 17));
  return code;
}

}  // namespace

GuestFault::GuestFault(std::string routine_, uint32_t address_, std::string problem_)
    : std::runtime_error(routine_ + " at " + hex32(address_) + ": " + problem_),
      routine(std::move(routine_)),
      address(address_),
      problem(std::move(problem_)) {}

uint32_t StackArgs::word(unsigned index) const { return machine_.read32(base_ + 4 * index); }
double StackArgs::f64(unsigned word_index) const { return machine_.read_f64(base_ + 4 * word_index); }

Machine::Impl::Impl(Machine& machine_, Options options_) : machine(machine_), options(options_) {
  uc_err err = uc_open(UC_ARCH_X86, UC_MODE_32, &uc);
  if (err != UC_ERR_OK) throw std::runtime_error(std::string("cannot start the x86 emulator: ") + uc_strerror(err));
  space = AddressSpace(uc);
  space.map(layout::stack_begin, layout::stack_size, access_read | access_write, "stack");
  space.map(layout::host_code_begin, layout::host_code_size, access_read | access_execute, "host code");
  space.map(layout::host_data_begin, layout::host_data_size, access_read | access_write, "host data");
  const std::vector<uint8_t> code = host_code();
  uc_mem_write(uc, layout::host_code_begin, code.data(), code.size());

  // Every hook goes in before the first run: the code hook counts
  // instructions against the budget, the others record what went wrong.
  auto add = [&](int type, void* callback) {
    uc_hook hook;
    err = uc_hook_add(uc, &hook, type, callback, this, 1, 0);
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("cannot hook the x86 emulator: ") + uc_strerror(err));
    hooks.push_back(hook);
  };
  add(UC_HOOK_CODE, reinterpret_cast<void*>(+[](uc_engine*, uint64_t address, uint32_t, void* impl) {
        static_cast<Impl*>(impl)->on_instruction(uint32_t(address));
      }));
  add(UC_HOOK_MEM_INVALID,
      reinterpret_cast<void*>(+[](uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* impl) {
        return static_cast<Impl*>(impl)->on_bad_access(type, uint32_t(address), size);
      }));
  add(UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(+[](uc_engine*, void* impl) {
        static_cast<Impl*>(impl)->on_invalid_instruction();
        return false;
      }));
  add(UC_HOOK_INTR, reinterpret_cast<void*>(+[](uc_engine*, uint32_t number, void* impl) {
        static_cast<Impl*>(impl)->on_interrupt(number);
      }));
}

Machine::Impl::~Impl() {
  if (uc) uc_close(uc);
}

uint32_t Machine::Impl::reg(int id) const {
  uint32_t value = 0;
  uc_reg_read(uc, id, &value);
  return value;
}

void Machine::Impl::set_reg(int id, uint32_t value) { uc_reg_write(uc, id, &value); }

[[noreturn]] void Machine::Impl::host_fault(uint32_t address, std::string problem) const {
  throw GuestFault(running ? routine : std::string("host"), address, std::move(problem));
}

void Machine::Impl::require_mapped(uint32_t address, uint32_t length, const char* what) const {
  uint32_t bad = 0;
  if (!space.allows(address, length, access_none, &bad))
    host_fault(bad, std::string(what) + " unmapped memory at " + hex32(bad) + space.where(bad));
}

uint32_t Machine::Impl::grow(Arena& arena, uint32_t size) {
  const uint32_t chunk = 0x10000;
  const uint32_t start = (arena.next + 15) & ~15u;
  const uint64_t end = uint64_t(start) + std::max<uint32_t>(size, 1);
  if (end > uint64_t(arena.begin) + layout::host_arena_size)
    throw std::runtime_error(std::string(arena.name) + " exhausted: " + std::to_string(size) + " bytes asked, " +
                             std::to_string(arena.begin + layout::host_arena_size - start) + " left");
  if (end > arena.mapped_end) {
    const uint32_t new_end = uint32_t((end + chunk - 1) / chunk * chunk);
    space.map(arena.mapped_end, new_end - arena.mapped_end, arena.access, arena.name);
    arena.mapped_end = new_end;
  }
  arena.next = uint32_t(end);
  return start;
}

Machine::Machine() : Machine(Options{}) {}
Machine::Machine(Options options) : impl_(std::make_unique<Impl>(*this, options)) {}
Machine::~Machine() = default;

void Machine::provide_import(std::string dll, std::string function, unsigned arg_words, Convention convention,
                             HostFn fn) {
  if (impl_->loaded)
    throw std::logic_error("import " + dll + "!" + function + " provided after the module was loaded");
  impl_->provided.push_back({.dll = lower(std::move(dll)),
                             .function = std::move(function),
                             .arg_words = arg_words,
                             .convention = convention,
                             .fn = std::move(fn)});
}

void Machine::load(const PeImage& image, uint32_t base) {
  Impl& m = *impl_;
  if (m.loaded) throw LoadError("a module is already loaded at " + hex32(m.image_base));
  check_image(image);
  if (base == 0) base = image.image_base;
  const uint32_t size = mapped_size(image);
  check_placement(base, size);
  const bool relocations_stripped = image.characteristics & 0x0001;
  if (base != image.image_base && relocations_stripped)
    throw LoadError("image cannot move from its preferred base " + hex32(image.image_base) +
                    ": its relocations were stripped");

  // Everything that can reject the image happens on a copy, before the
  // emulator is touched.
  std::vector<uint8_t> bytes = image.image;
  bytes.resize(size, 0);
  apply_relocations(std::span(bytes).first(image.size_of_image), image.relocations, base - image.image_base);
  for (const ImportedFunction& import : image.imports)
    bind_import_slot(std::span(bytes).first(image.size_of_image), import, 0);

  std::map<std::string, uint32_t> stubs;  // "dll!function", DLL in lower case -> stub
  for (const ImportedFunction& import : image.imports) {
    const std::string dll = lower(import.dll);
    auto [at, fresh] = stubs.try_emplace(dll + "!" + import.name, 0);
    if (fresh) {
      auto provided = std::find_if(m.provided.begin(), m.provided.end(), [&](const Impl::ProvidedImport& p) {
        return p.dll == dll && p.function == import.name;
      });
      const std::string name = import.dll + "!" + import.name;
      at->second = provided == m.provided.end()
                       ? m.add_stub(name, 0, Convention::cdecl_, nullptr)
                       : m.add_stub(name, provided->arg_words, provided->convention, provided->fn);
    }
    bind_import_slot(bytes, import, at->second);
  }

  for (const PageRun& run : page_runs(image)) m.space.map(base + run.rva, run.size, run.access, "module " + run.name);
  uc_mem_write(m.uc, base, bytes.data(), bytes.size());
  m.loaded = true;
  m.image_base = base;
  m.image_size = image.size_of_image;
}

uint32_t Machine::base() const { return impl_->image_base; }
uint32_t Machine::image_size() const { return impl_->image_size; }

bool Machine::in_image(uint32_t address, uint32_t length) const {
  const Impl& m = *impl_;
  return m.loaded && address >= m.image_base && uint64_t(address) + length <= uint64_t(m.image_base) + m.image_size;
}

uint32_t Machine::add_host_function(std::string name, unsigned arg_words, Convention convention, HostFn fn) {
  if (!fn) throw std::invalid_argument("host function " + name + " has no body");
  return impl_->add_stub(std::move(name), arg_words, convention, std::move(fn));
}

uint32_t Machine::allocate(uint32_t size, bool writable) {
  return impl_->grow(writable ? impl_->memory : impl_->constants, size);
}

void Machine::read(uint32_t address, std::span<uint8_t> out) const {
  if (uc_mem_read(impl_->uc, address, out.data(), out.size()) != UC_ERR_OK) {
    impl_->require_mapped(address, uint32_t(out.size()), "read of");
    impl_->host_fault(address, "read of " + std::to_string(out.size()) + " bytes failed at " + hex32(address));
  }
}

void Machine::write(uint32_t address, std::span<const uint8_t> bytes) {
  impl_->require_mapped(address, uint32_t(bytes.size()), "write to");
  uc_mem_write(impl_->uc, address, bytes.data(), bytes.size());
}

void Machine::write_as_guest(uint32_t address, std::span<const uint8_t> bytes) {
  const Impl& m = *impl_;
  uint32_t bad = 0;
  if (!m.space.allows(address, uint32_t(bytes.size()), access_write, &bad)) {
    m.require_mapped(bad, 1, "write to");
    m.host_fault(bad, "write to read-only memory at " + hex32(bad) + m.space.where(bad));
  }
  uc_mem_write(m.uc, address, bytes.data(), bytes.size());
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
    const size_t count = std::min(in_page, max_length - text.size());
    if (at + count > 0x100000000ull) impl_->host_fault(0, "string at " + hex32(address) + " runs past the address space");
    read(uint32_t(at), std::span(chunk, count));
    const uint8_t* end = std::find(chunk, chunk + count, 0);
    text.append(reinterpret_cast<const char*>(chunk), reinterpret_cast<const char*>(end));
    if (end != chunk + count) break;
    at += count;
  }
  return text;
}

void Machine::set_stack_alignment(unsigned k) {
  if (k > 3) throw std::invalid_argument("stack alignment k must be 0 to 3, not " + std::to_string(k));
  impl_->stack_alignment = k;
}

uint64_t Machine::instructions_total() const { return impl_->total_instructions; }

}  // namespace gaugehost
