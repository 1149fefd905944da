// What every check of one validation gets: the module as the user named it,
// how to load it, the options, where replays go, the two bases sessions play
// at, and how a replay is written and named.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gauge/gauge.h"
#include "validate/validate.h"
#include "validate/verdict.h"

namespace gaugehost::validate {

struct Context {
  std::string file;         // the module as given: checks open it so, and its declaration is read beside it
  std::string module_path;  // the same file as an absolute path, a symlink kept a symlink: replays name it
  LoadOptions load;
  const Options* options = nullptr;
  std::string replay_dir;   // an absolute path; made when a replay is written
  // The module's place in memory as its file asks (zeros when the file
  // cannot be read: every check then fails at the load, saying why).
  uint32_t image_base = 0, image_size = 0;
  uint32_t base = 0;                 // where checks load it: --base, or its preferred base
  std::optional<uint32_t> moved;     // where moved sessions load it; none when no base fits
  // What the declaration beside the module and the options declare, as the
  // gauge loads with it (none when it cannot be read: the checks say why):
  // replays name variables and events by it.
  Declarations declarations;
};

// Options a replay command sets: each replaces the one of the same name; a
// flag (--dlls-beside-gauge, --verify-heap) has an empty value.
using Settings = std::vector<std::pair<std::string, std::string>>;

Context make_context(const std::string& file, const LoadOptions& load, const Options& options);

// A base to move the module to: 64 KiB aligned, not its own base nor
// `asked`, and clear of the image at either of those and of every area the
// host keeps for itself. None when no such base exists.
std::optional<uint32_t> moved_base_for(uint32_t image_base, uint32_t image_size, uint32_t asked);

// Loads the module at `base`, warnings kept in `warnings` when given.
std::unique_ptr<Gauge> open_at(const Context& context, uint32_t base, std::vector<std::string>* warnings = nullptr,
                               std::optional<uint64_t> instruction_budget = std::nullopt);
// The same with the verifying heap (LoadOptions::verify_heap), as the heap
// and resources checks play it; their replays set --verify-heap.
std::unique_ptr<Gauge> open_verifying(const Context& context, uint32_t base);
inline const Settings kVerifyHeap = {{"--verify-heap", ""}};

// Writes a scenario into the replay folder as the scenario writer writes it
// (model/scenario_writer.h): `comments` first, then `lines`, each variable
// and event by its declared name and each value in its kind
// (gauge/value_text.h: "set 31745 0x9780" as "set TOKEN_ALTITUDE 38784");
// returns its absolute path.
std::string write_replay(const Context& context, const std::string& name, const std::vector<std::string>& comments,
                         const std::vector<std::string>& lines);

// The replay command of a scenario: gaugehost run with the module as the
// user named it, and this validation's load options with `settings` set
// over them; the module at `base`.
Replay replay_of(const Context& context, const std::string& scenario, uint32_t base, const Settings& settings = {});

}  // namespace gaugehost::validate
