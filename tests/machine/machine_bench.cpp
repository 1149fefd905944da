// Calls per second through the emulated CPU. A gauge refresh makes about 20
// calls, most of them short callbacks; the per-call cost is what matters.
#include <benchmark/benchmark.h>

#include "machine/machine.h"
#include "machine/user32.h"
#include "test_image.h"

namespace gaugehost {
namespace {

using testing::TestImage;
using testing::base;

struct Bench {
  TestImage image;
  uint32_t twice_slot = image.import("HOST.dll", "twice");
  uint32_t wsprintf_slot = image.import("USER32.dll", "wsprintfA");
  uint32_t format_text = image.rdata_string("%d");
  uint32_t add_words = base + image.code({
      0x8b, 0x44, 0x24, 0x04,  // mov eax, [esp+4]
      0x01, 0xc0,              // add eax, eax
      0x03, 0x44, 0x24, 0x08,  // add eax, [esp+8]
      0xc2, 0x08, 0x00,        // ret 8
  });
  uint32_t scale = base + image.code({
      0xdb, 0x44, 0x24, 0x04,  // fild dword [esp+4]
      0xdc, 0x4c, 0x24, 0x08,  // fmul qword [esp+8]
      0xc2, 0x0c, 0x00,        // ret 12
  });
  uint32_t call_twice = base + image.code({
      0xff, 0x74, 0x24, 0x04,  // push dword [esp+4]
      0xff, 0x15, 0, 0, 0, 0,  // call [twice]
      0xc2, 0x04, 0x00,        // ret 4
  }, {{6, twice_slot}});
  uint32_t print_number = base + image.code({
      0xff, 0x74, 0x24, 0x08,  // push dword [esp+8]   number
      0x68, 0, 0, 0, 0,        // push format_text
      0xff, 0x74, 0x24, 0x0c,  // push dword [esp+12]  buffer
      0xff, 0x15, 0, 0, 0, 0,  // call [wsprintfA]
      0x83, 0xc4, 0x0c,        // add esp, 12
      0xc2, 0x08, 0x00,        // ret 8
  }, {{5, format_text}, {15, wsprintf_slot}});
  uint32_t count_down = base + image.code({
      0x8b, 0x4c, 0x24, 0x04,  // mov ecx, [esp+4]
      0x49,                    // dec ecx
      0x75, 0xfd,              // jnz -3
      0xc2, 0x04, 0x00,        // ret 4
  });
  Machine machine;

  Bench() {
    machine.provide_import("HOST.dll", "twice", 1, Convention::stdcall,
                           [](Machine&, const StackArgs& args) { return 2 * args.word(0); });
    provide_user32(machine);
    machine.load(image.build());
  }
};

void run(benchmark::State& state, uint32_t Bench::*routine, std::vector<GuestArg> args, Returns returns) {
  Bench bench;
  uint32_t buffer = bench.machine.allocate(64);
  if (routine == &Bench::print_number) args.insert(args.begin(), buffer);
  const uint64_t before = bench.machine.instructions_total();
  for (auto _ : state) benchmark::DoNotOptimize(bench.machine.call(bench.*routine, args, returns, "bench"));
  state.counters["calls/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["instructions/s"] =
      benchmark::Counter(double(bench.machine.instructions_total() - before), benchmark::Counter::kIsRate);
}

void integer_call(benchmark::State& state) { run(state, &Bench::add_words, {20u, 2u}, Returns::integer); }
void floating_call(benchmark::State& state) { run(state, &Bench::scale, {3u, 2.5}, Returns::floating); }
void host_function_call(benchmark::State& state) { run(state, &Bench::call_twice, {21u}, Returns::integer); }
void wsprintf_call(benchmark::State& state) { run(state, &Bench::print_number, {1200u}, Returns::integer); }
void loop_of_3000_instructions(benchmark::State& state) { run(state, &Bench::count_down, {1500u}, Returns::nothing); }

BENCHMARK(integer_call);
BENCHMARK(floating_call);
BENCHMARK(host_function_call);
BENCHMARK(wsprintf_call);
BENCHMARK(loop_of_3000_instructions);

}  // namespace
}  // namespace gaugehost

BENCHMARK_MAIN();
