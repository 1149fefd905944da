// Calls into hand-assembled guest routines: values survive the round trip,
// the stack is aligned as promised, and every convention check and fault
// fires with its own message.
#include <gtest/gtest.h>

#include <functional>

#include "machine/hex.h"
#include "machine/machine.h"
#include "test_image.h"

namespace gaugehost {
namespace {

using testing::le32;
using testing::TestImage;
using Bytes = std::vector<uint8_t>;

using testing::base;

TEST(GuestCall, ValuesSurviveTheRoundTrip) {
  TestImage image;
  const uint32_t add_words = image.code({
      0x8b, 0x44, 0x24, 0x04,  // mov eax, [esp+4]
      0x01, 0xc0,              // add eax, eax
      0x03, 0x44, 0x24, 0x08,  // add eax, [esp+8]
      0xc2, 0x08, 0x00,        // ret 8
  });
  const uint32_t echo_double = image.code({
      0xdd, 0x44, 0x24, 0x04,  // fld qword [esp+4]
      0xc2, 0x08, 0x00,        // ret 8
  });
  const uint32_t scale = image.code({
      0xdb, 0x44, 0x24, 0x04,  // fild dword [esp+4]
      0xdc, 0x4c, 0x24, 0x08,  // fmul qword [esp+8]
      0xc2, 0x0c, 0x00,        // ret 12
  });
  Machine machine;
  machine.load(image.build());

  const std::vector<GuestArg> words{20u, 2u};
  CallOutcome sum = machine.call(base + add_words, words, Returns::integer, "add_words");
  EXPECT_EQ(sum.eax, 42u);
  EXPECT_EQ(sum.instructions, 4u);

  const std::vector<GuestArg> third{1.0 / 3.0};
  CallOutcome echoed = machine.call(base + echo_double, third, Returns::floating, "echo_double");
  EXPECT_EQ(echoed.value, 1.0 / 3.0);  // exact: a double passes through the 80-bit stack unchanged
  EXPECT_EQ(echoed.instructions, 2u);  // the return trampoline is not counted

  const std::vector<GuestArg> mixed{uint32_t(-3), 2.5};
  EXPECT_EQ(machine.call(base + scale, mixed, Returns::floating, "scale").value, -7.5);

  EXPECT_EQ(machine.instructions_total(), 4u + 2u + 3u);
}

TEST(GuestCall, StackIsAlignedAsAsked) {
  TestImage image;
  const uint32_t get_esp = image.code({
      0x89, 0xe0,              // mov eax, esp
      0xc2, 0x04, 0x00,        // ret 4
  });
  Machine machine;
  machine.load(image.build());
  const std::vector<GuestArg> one{7u};
  for (unsigned k = 0; k < 4; ++k) {
    machine.set_stack_alignment(k);
    const uint32_t esp = machine.call(base + get_esp, one, Returns::integer, "get_esp").eax;
    EXPECT_EQ(esp % 16, 4 * k) << "k = " << k;
    EXPECT_EQ(machine.read32(esp + 4), 7u) << "first argument just above the return address";
  }
  EXPECT_THROW(machine.set_stack_alignment(4), std::invalid_argument);
}

// The control word the host sets is the one the routine runs under, from
// its first instruction: precision and rounding shape the very first
// division, as on a real x87.
TEST(GuestCall, RoutinesRunUnderTheControlWordTheHostSets) {
  TestImage image;
  const uint32_t three = image.rdata(le32(0x40400000));  // 3.0f
  const uint32_t third = image.code({
      0xd9, 0xe8,                          // fld1
      0xd8, 0x35, 0, 0, 0, 0,              // fdiv dword [three]
      0xc3,                                // ret
  }, {{4, three}});
  const uint32_t control_word = image.code({
      0x50,                                // push eax
      0xd9, 0x3c, 0x24,                    // fnstcw [esp]
      0x58,                                // pop eax
      0xc3,                                // ret
  });
  Machine machine;
  machine.load(image.build());
  const struct {
    uint16_t word;
    double third;
  } cases[] = {
      {0x027f, 1.0 / 3.0},                      // 53 bits, to nearest: Windows' own
      {0x007f, double(1.0f / 3.0f)},            // 24 bits, to nearest: 0x3eaaaaab
      {0x047f, double(0x1.555554p-2f)},         // 24 bits, down: 0x3eaaaaaa
      {0x0c7f, double(0x1.555554p-2f)},         // 24 bits, toward zero
      {0x087f, double(1.0f / 3.0f)},            // 24 bits, up
      {0x067f, 0x1.5555555555555p-2},           // 53 bits, down
      {0x0a7f, 0x1.5555555555556p-2},           // 53 bits, up
      {0x037f, 1.0 / 3.0},                      // 64 bits, rounded once more to a double
      {0x0b7f, 0x1.5555555555556p-2},           // 64 bits, up: and up again to a double, as fstp would
      {0x077f, 0x1.5555555555555p-2},           // 64 bits, down
  };
  for (const auto& c : cases) {
    machine.set_x87_control_word(c.word);
    SCOPED_TRACE(hex32(c.word));
    EXPECT_EQ(machine.call(base + control_word, {}, Returns::integer, "control_word").eax & 0xffff, c.word);
    EXPECT_EQ(machine.call(base + third, {}, Returns::floating, "third").value, c.third);
  }
}

// One routine per way of breaking the rules, with the exact complaint.
struct BadRoutine {
  const char* name;
  Bytes code;
  std::vector<TestImage::Fixup> fixups;
  std::vector<GuestArg> args;
  Returns returns;
  // Given the routine's address, the expected fault address and problem.
  std::function<std::pair<uint32_t, std::string>(uint32_t)> expected;
};

TEST(GuestCall, EveryCheckFiresAndNamesTheFault) {
  TestImage image;
  const uint32_t constant = image.rdata(le32(0x600df00d));
  const uint32_t variable = image.data(le32(0));
  const uint32_t exit_process = image.import("KERNEL32.dll", "ExitProcess");
  const uint32_t lookup = image.import("HOST.dll", "lookup");
  const uint32_t good = image.code({
      0x8b, 0x44, 0x24, 0x04,  // mov eax, [esp+4]
      0xc2, 0x04, 0x00,        // ret 4
  });
  auto at = [](uint32_t offset, std::string problem) {
    return [=](uint32_t routine) { return std::pair{routine + offset, problem}; };
  };

  std::vector<BadRoutine> cases = {
      {"ret instead of ret 8", {0x8b, 0x44, 0x24, 0x04, 0xc3}, {}, {1u, 2u}, Returns::integer,  // mov eax, [esp+4]; ret
       at(4, "ESP off by -8 after return (8 bytes of arguments left on the stack)")},
      {"ret 12 for 8 bytes", {0xc2, 0x0c, 0x00}, {}, {1u, 2u}, Returns::integer,  // ret 12
       at(0, "ESP off by +4 after return (4 bytes more than the arguments removed)")},
      {"EBX clobbered", {0x31, 0xdb, 0xc3}, {}, {}, Returns::integer,  // xor ebx, ebx; ret
       at(2, "EBX not preserved (0xbeef0b0b became 0x00000000)")},
      {"ESI clobbered", {0xbe, 0x07, 0x00, 0x00, 0x00, 0xc3}, {}, {}, Returns::nothing,  // mov esi, 7; ret
       at(5, "ESI not preserved (0xbeef0e51 became 0x00000007)")},
      {"EDI clobbered", {0x47, 0xc3}, {}, {}, Returns::nothing,  // inc edi; ret
       at(1, "EDI not preserved (0xbeef0ed1 became 0xbeef0ed2)")},
      {"EBP clobbered", {0x45, 0xc3}, {}, {}, Returns::nothing,  // inc ebp; ret
       at(1, "EBP not preserved (0xbeef0ebb became 0xbeef0ebc)")},
      {"DF left set", {0xfd, 0xc3}, {}, {}, Returns::nothing,  // std; ret
       at(1, "direction flag left set")},
      {"x87 value left over", {0xd9, 0xe8, 0xc3}, {}, {}, Returns::integer,  // fld1; ret
       at(2, "x87 stack left with 1 value")},
      {"two x87 values for one", {0xd9, 0xe8, 0xd9, 0xe8, 0xc3}, {}, {}, Returns::floating,  // fld1; fld1; ret
       at(4, "x87 stack left with 2 values (one expected)")},
      {"no x87 value", {0x31, 0xc0, 0xc3}, {}, {}, Returns::floating,  // xor eax, eax; ret
       at(2, "no value returned on the x87 stack")},
      {"x87 control word changed", {0x68, 0x7f, 0x03, 0, 0, 0xd9, 0x2c, 0x24, 0x83, 0xc4, 0x04, 0xc3}, {}, {},
       Returns::nothing,  // push 0x37f; fldcw [esp]; add esp, 4; ret
       at(11, "x87 control word changed from 0x027f to 0x037f")},
      {"unmasked x87 divide by zero",
       {0x68, 0x7b, 0x02, 0, 0, 0xd9, 0x2c, 0x24, 0x83, 0xc4, 0x04, 0xd9, 0xe8, 0xd9, 0xee, 0xde, 0xf9, 0x9b, 0xc3}, {}, {},
       Returns::nothing,  // push 0x27b; fldcw [esp]; add esp, 4; fld1; fldz; fdivp st(1), st; fwait; ret
       [](uint32_t routine) {
         return std::pair{routine + 15, "x87 divide by zero (unmasked x87 exception, reported at " + hex32(routine + 17) + ")"};
       }},
      {"read of unmapped memory", {0xa1, 0x10, 0x00, 0x00, 0x00, 0xc3}, {}, {}, Returns::integer,  // mov eax, [0x10]
       at(0, "read of unmapped memory at 0x00000010 (null area, null pointer?)")},
      {"write into .rdata", {0xa3, 0, 0, 0, 0, 0xc3}, {{1, constant}}, {}, Returns::nothing,  // mov [constant], eax
       at(0, "write to read-only memory at " + hex32(base + constant) + " (module section .rdata)")},
      {"jump to unmapped code", {0xb8, 0x00, 0x00, 0x70, 0x00, 0xff, 0xe0}, {}, {}, Returns::nothing,  // mov eax, 0x700000; jmp eax
       [](uint32_t routine) {
         return std::pair{0x00700000u, "jump to unmapped address 0x00700000 after the instruction at " + hex32(routine + 5)};
       }},
      {"jump into .data", {0xb8, 0, 0, 0, 0, 0xff, 0xe0}, {{1, variable}}, {}, Returns::nothing,  // mov eax, variable; jmp eax
       [&](uint32_t routine) {
         return std::pair{base + variable, "jump to non-executable address " + hex32(base + variable) +
                                               " (module section .data) after the instruction at " + hex32(routine + 5)};
       }},
      {"invalid instruction", {0x0f, 0x0b}, {}, {}, Returns::nothing,  // ud2
       at(0, "invalid instruction (code bytes 0f 0b cc cc)")},
      {"endless loop", {0xeb, 0xfe}, {}, {}, Returns::nothing,  // jmp $
       at(0, "no return after 100000 instructions (the instruction budget, --instruction-budget; endless loop?)")},
      {"endless recursion", {0xe8, 0xfb, 0xff, 0xff, 0xff}, {}, {}, Returns::nothing,  // call $
       at(0, "write to unmapped memory at 0x00030ffc (stack guard page, stack overflow?)")},
      {"divide by zero", {0x31, 0xc9, 0xf7, 0xf1, 0xc3}, {}, {}, Returns::integer,  // xor ecx, ecx; div ecx
       at(2, "interrupt 0x00 (divide error)")},
      {"write into the host tables", {0xa3, 0x20, 0x00, 0x02, 0x00, 0xc3}, {}, {}, Returns::nothing,  // mov [0x00020020], eax
       at(0, "write to read-only memory at 0x00020020 (host tables)")},
      {"write into host code", {0xa3, 0x00, 0x00, 0x01, 0x00, 0xc3}, {}, {}, Returns::nothing,  // mov [0x00010000], eax
       at(0, "write to read-only memory at 0x00010000 (host code)")},
      {"jump to the return address", {0x83, 0xc4, 0x04, 0xb8, 0x00, 0x00, 0x01, 0x00, 0xff, 0xe0}, {}, {},
       Returns::integer,  // add esp, 4; mov eax, 0x00010000; jmp eax: ESP right, but no ret
       at(8, "reached the return address 0x00010000 without a ret (a jump there does not return)")},
      {"forged double", {0xd9, 0xe8, 0x83, 0xc4, 0x04, 0xb8, 0x00, 0x00, 0x01, 0x00, 0xff, 0xe0}, {}, {},
       Returns::floating,  // fld1; add esp, 4; mov eax, 0x00010000; jmp eax
       at(10, "reached the return address 0x00010000 without a ret (a jump there does not return)")},
      {"int 0x80", {0xcd, 0x80, 0xc3}, {}, {}, Returns::nothing,  // int 0x80
       at(2, "interrupt 0x80 (software interrupt)")},
      {"breakpoint", {0xcc, 0xc3}, {}, {}, Returns::nothing,  // int3: named where it stands
       at(0, "interrupt 0x03 (breakpoint)")},
      {"call of an unbound import", {0xff, 0x15, 0, 0, 0, 0, 0xc3}, {{2, exit_process}}, {}, Returns::nothing,
       at(6, "call to unimplemented import KERNEL32.dll!ExitProcess")},  // call [ExitProcess]
      {"host function throws", {0xff, 0x15, 0, 0, 0, 0, 0xc3}, {{2, lookup}}, {}, Returns::nothing,  // call [lookup]
       at(6, "host function HOST.dll!lookup failed: no variable 99")},
  };
  // The module runs in user mode: every privileged or system instruction faults
  // where it stands, named, and the machine goes on with the next call.
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> privileged = {
      {"cli", {0xfa}},
      {"sti", {0xfb}},
      {"hlt", {0xf4}},
      {"in", {0xec}},                       // in al, dx
      {"out", {0xee}},                      // out dx, al
      {"in", {0xe5, 0x60}},                 // in eax, 0x60
      {"ins", {0x6c}},                      // insb
      {"outs", {0x6e}},                     // outsb
      {"lgdt", {0x0f, 0x01, 0x10}},         // lgdt [eax]
      {"lidt", {0x0f, 0x01, 0x18}},         // lidt [eax]
      {"ltr", {0x0f, 0x00, 0xd8}},          // ltr ax
      {"invlpg", {0x0f, 0x01, 0x38}},       // invlpg [eax]
      {"rdmsr", {0x0f, 0x32}},
      {"wrmsr", {0x0f, 0x30}},
      {"mov eax, cr0", {0x0f, 0x20, 0xc0}},
      {"mov cr3, eax", {0x0f, 0x22, 0xd8}},
      {"mov dr7, eax", {0x0f, 0x23, 0xf8}},  // the write the emulator's code generator cannot take
      {"mov eax, dr6", {0x0f, 0x21, 0xf0}},
      {"clts", {0x0f, 0x06}},
      {"wbinvd", {0x0f, 0x09}},
      {"sysexit", {0x0f, 0x35}},
  };
  for (const auto& [name, code] : privileged) {
    // Memory operands (EAX, and ESI and EDI for ins and outs) point at the stack.
    std::vector<uint8_t> routine = {0x89, 0xe0, 0x89, 0xe6, 0x89, 0xe7};  // mov eax, esp; mov esi, esp; mov edi, esp
    routine.insert(routine.end(), code.begin(), code.end());
    routine.push_back(0xc3);
    cases.push_back({name.c_str(), routine, {}, {}, Returns::nothing,
                     at(6, "privileged instruction " + name + " (general protection fault in user mode)")});
  }
  for (const char* name : {"sysenter", "syscall"})
    cases.push_back({name, {0xb8, 0, 0, 0, 0x60, 0x0f, uint8_t(name[3] == 'e' ? 0x34 : 0x05), 0xc3}, {}, {},
                     Returns::nothing, at(5, std::string("privileged instruction ") + name +
                                                 " (a system call, which the host does not serve)")});

  std::vector<uint32_t> rvas;
  for (const BadRoutine& bad : cases) rvas.push_back(image.code(bad.code, bad.fixups));

  Machine machine(Machine::Options{.instruction_budget = 100000});
  machine.provide_import("HOST.dll", "lookup", 0, Convention::stdcall,
                         [](Machine&, const StackArgs&) -> uint32_t { throw std::runtime_error("no variable 99"); });
  machine.load(image.build());
  const std::vector<GuestArg> one{5u};

  for (size_t i = 0; i < cases.size(); ++i) {
    const BadRoutine& bad = cases[i];
    SCOPED_TRACE(bad.name);
    const uint32_t routine = base + rvas[i];
    const auto [address, problem] = bad.expected(routine);
    try {
      machine.call(routine, bad.args, bad.returns, bad.name);
      ADD_FAILURE() << "no fault";
    } catch (const GuestFault& fault) {
      EXPECT_EQ(fault.problem, problem);
      EXPECT_EQ(fault.address, address) << hex32(fault.address);
      EXPECT_EQ(fault.routine, bad.name);
      EXPECT_EQ(std::string(fault.what()), std::string(bad.name) + " at " + hex32(address) + ": " + problem);
    }
    // Nothing of the failed call carries over into the next one.
    EXPECT_EQ(machine.call(base + good, one, Returns::integer, "good").eax, 5u);
  }
}

}  // namespace
}  // namespace gaugehost
