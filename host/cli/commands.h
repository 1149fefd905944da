// The gaugehost subcommands as plain functions, so tests call them directly.
// Each returns the process exit status and writes problems to `err` as one line.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "gauge/load_options.h"

namespace gaugehost {

int command_info(const std::string& file, const LoadOptions& load, std::ostream& out, std::ostream& err);

struct RenderOptions {
  std::vector<std::string> sets;  // "TOKEN=VALUE"
  std::string output;
  int scale = 1;
};
int command_render(const std::string& file, const LoadOptions& load, const RenderOptions& options, std::ostream& out,
                   std::ostream& err);

// With `transcript`, each action's transcript step, the unload's last; with
// `calls`, then the Windows functions each routine called (play/call_list.h).
int command_run(const std::string& file, const std::string& script, const LoadOptions& load, bool verbose,
                std::ostream& out, std::ostream& err, bool transcript = false, bool calls = false);

struct BenchOptions {
  int refreshes = 2000;
  int clicks = 2000;
  int soak = 1'000'000;  // refreshes of the memory soak (0: none)
  // Each phase also ends after this long, so a module that is slow but within
  // every per-call limit still gives figures in bounded time.
  double timing_seconds = 5;
  double soak_seconds = 120;
};
int command_bench(const std::string& file, const LoadOptions& load, const BenchOptions& options, std::ostream& out,
                  std::ostream& err);

}  // namespace gaugehost
