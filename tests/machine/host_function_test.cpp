// Calls from the guest into host functions: arguments read off the guest
// stack, results in EAX, each convention's argument removal, and what a
// failing host function turns into.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "machine/hex.h"
#include "machine/machine.h"
#include "test_image.h"
#include "time_scale.h"

namespace gaugehost {
namespace {

using testing::TestImage;
using testing::base;

TEST(HostFunction, ImportsGetTheirArgumentsAndResults) {
  TestImage image;
  const uint32_t scaled = image.import("host.DLL", "scaled");  // provided as "HOST.dll": case does not matter
  const uint32_t sum = image.import("HOST.dll", "sum");
  const uint32_t call_scaled = image.code({
      0xff, 0x74, 0x24, 0x08,  // push dword [esp+8]   high word of the double
      0xff, 0x74, 0x24, 0x08,  // push dword [esp+8]   low word
      0xff, 0x15, 0, 0, 0, 0,  // call [scaled]        stdcall: removes both words
      0xc2, 0x08, 0x00,        // ret 8
  }, {{10, scaled}});
  const uint32_t call_sum = image.code({
      0x6a, 0x03,              // push 3
      0x6a, 0x02,              // push 2
      0xff, 0x15, 0, 0, 0, 0,  // call [sum]           cdecl: leaves its arguments
      0x83, 0xc4, 0x08,        // add esp, 8
      0xc3,                    // ret
  }, {{6, sum}});
  const uint32_t call_pointer = image.code({
      0x8b, 0x44, 0x24, 0x04,  // mov eax, [esp+4]
      0x6a, 0x15,              // push 21
      0xff, 0xd0,              // call eax
      0xc2, 0x04, 0x00,        // ret 4
  });

  Machine machine;
  machine.provide_import("HOST.dll", "scaled", 2, Convention::stdcall,
                         [](Machine&, const StackArgs& args) { return uint32_t(args.f64(0) * 10); });
  machine.provide_import("HOST.dll", "sum", 2, Convention::cdecl_,
                         [](Machine&, const StackArgs& args) { return args.word(0) * 10 + args.word(1); });
  machine.load(image.build());
  const uint32_t doubler = machine.add_host_function("doubler", 1, Convention::stdcall,
                                                     [](Machine&, const StackArgs& args) { return 2 * args.word(0); });

  const std::vector<GuestArg> x{4.25};
  EXPECT_EQ(machine.call(base + call_scaled, x, Returns::integer, "call_scaled").eax, 42u);
  EXPECT_EQ(machine.call(base + call_sum, {}, Returns::integer, "call_sum").eax, 23u);
  const std::vector<GuestArg> pointer{doubler};
  CallOutcome doubled = machine.call(base + call_pointer, pointer, Returns::integer, "call_pointer");
  EXPECT_EQ(doubled.eax, 42u);
  EXPECT_EQ(doubled.instructions, 6u) << "the stub's ret counts; the host function runs on the int";
}

TEST(HostFunction, FailuresNameTheHostFunctionAndTheCallSite) {
  TestImage image;
  const uint32_t check = image.import("HOST.dll", "check");
  const uint32_t call_check = image.code({
      0xff, 0x74, 0x24, 0x04,  // push dword [esp+4]
      0xff, 0x15, 0, 0, 0, 0,  // call [check]
      0xc2, 0x04, 0x00,        // ret 4
  }, {{6, check}});
  const uint32_t nested = image.code({0xc3});

  Machine machine;
  // The host function reads a word through the guest's pointer, or calls
  // back into the guest when handed 1.
  machine.provide_import("HOST.dll", "check", 1, Convention::stdcall, [&](Machine& m, const StackArgs& args) {
    if (args.word(0) == 1) return m.call(base + nested, {}, Returns::nothing, "nested").eax;
    return m.read32(args.word(0));
  });
  machine.load(image.build());
  const uint32_t call_site = base + call_check + 10;

  const struct {
    uint32_t arg;
    std::string problem;
  } cases[] = {
      {0x20, "HOST.dll!check: read of unmapped memory at 0x00000020 (null area, null pointer?)"},
      {1, "host function HOST.dll!check failed: call of nested from inside host function code: guest calls do not nest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    const std::vector<GuestArg> arg{c.arg};
    try {
      machine.call(base + call_check, arg, Returns::integer, "call_check");
      ADD_FAILURE() << "no fault";
    } catch (const GuestFault& fault) {
      EXPECT_EQ(fault.problem, c.problem);
      EXPECT_EQ(fault.address, call_site) << hex32(fault.address);
      EXPECT_EQ(fault.routine, "call_check");
    }
  }
  const std::vector<GuestArg> good{base};  // the headers start with "MZ"
  EXPECT_EQ(machine.call(base + call_check, good, Returns::integer, "call_check").eax & 0xffff, 0x5a4du);
}

TEST(HostFunction, ImportsMustBeProvidedBeforeLoading) {
  TestImage image;
  image.import("HOST.dll", "late");
  Machine machine;
  machine.load(image.build());
  EXPECT_THROW(machine.provide_import("HOST.dll", "late", 0, Convention::stdcall,
                                      [](Machine&, const StackArgs&) { return 0u; }),
               std::logic_error);
}

// Host work is bounded per call into the module and per host action (several
// calls): by the number of host calls and by the deadline, each named.
TEST(HostFunction, CallsAndActionsHaveBoundsOnHostWork) {
  TestImage image;
  const uint32_t tick = image.import("HOST.dll", "tick");
  // calls(n): calls tick n times.
  const uint32_t calls = image.code({
      0x56,                          // push esi
      0x8b, 0x74, 0x24, 0x08,        // mov esi, [esp+8]
      0x85, 0xf6,                    // again: test esi, esi
      0x74, 0x09,                    // jz done
      0xff, 0x15, 0, 0, 0, 0,        // call [tick]
      0x4e,                          // dec esi
      0xeb, 0xf3,                    // jmp again
      0x5e,                          // done: pop esi
      0xc2, 0x04, 0x00,              // ret 4
  }, {{11, tick}});
  unsigned sleep_ms = 0;
  // Counting runs with a deadline no loaded machine reaches, timing with a
  // short one. Each host call sleeps: what must break the deadline sleeps
  // past it in all, so it does on any machine; what must keep it stays far
  // within it, so that a busy machine's delays do not reach it.
  const unsigned deadline_ms = unsigned(::gaugehost::testing::promptly(std::chrono::milliseconds(500)).count());
  const std::string deadline_text = std::to_string(deadline_ms) + " ms (the deadline, --deadline-ms)";
  Machine counting(Machine::Options{.instruction_budget = 100'000'000, .deadline_ms = 600'000});
  Machine timing(Machine::Options{.instruction_budget = 100'000'000, .deadline_ms = deadline_ms});
  for (Machine* machine : {&counting, &timing}) {
    machine->provide_import("HOST.dll", "tick", 0, Convention::stdcall, [&](Machine&, const StackArgs&) -> uint32_t {
      std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
      return 0;
    });
    machine->load(image.build());
  }
  Machine* machine = &counting;
  auto call = [&](uint32_t n) {
    const std::vector<GuestArg> args{n};
    machine->call(base + calls, args, Returns::nothing, "calls");
  };
  auto problem_of = [&](auto body) -> std::string {
    try {
      body();
    } catch (const GuestFault& fault) {
      EXPECT_EQ(fault.address, base + calls + 15) << "the call site";
      return fault.problem;
    }
    return "no fault";
  };

  call(10'000);
  EXPECT_EQ(problem_of([&] { call(10'001); }),
            "more than 10000 host calls in one call into the module (the host-call bound)");

  ASSERT_TRUE(machine->begin_action());
  EXPECT_FALSE(machine->begin_action()) << "actions do not nest";
  EXPECT_EQ(problem_of([&] {
              for (int i = 0; i < 11; ++i) call(10'000);
            }),
            "more than 100000 host calls in one host action (the host-call bound)");
  machine->end_action();

  machine = &timing;
  sleep_ms = deadline_ms / 2;  // three in one call: 1.5 times the deadline
  EXPECT_EQ(problem_of([&] { call(3); }), "no return within " + deadline_text);
  sleep_ms = deadline_ms / 5;  // two in one call: 0.4 times the deadline; eight in four calls: 1.6 times
  call(2);  // each call alone keeps its deadline; together they break the action's
  ASSERT_TRUE(machine->begin_action());
  EXPECT_EQ(problem_of([&] {
              for (int i = 0; i < 4; ++i) call(2);
            }),
            "the host action ran past " + deadline_text);
  machine->end_action();
}

}  // namespace
}  // namespace gaugehost
