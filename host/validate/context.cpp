/*
 * Gathers what a module's checks share, loads the module at a chosen address, and turns a failing
 * session into a scenario file with the command that plays it. make_context comes first: it reads
 * the image header and declarations and picks the two bases, and the other functions read the
 * context it returns. It leaves replay_dir empty, so the caller has to set that before
 * write_replay. Reading errors are swallowed here, because the later load reports them.
 */
#include "validate/context.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "gauge/names.h"
#include "gauge/value_text.h"
#include "image/pe_image.h"
#include "machine/memory_layout.h"
#include "model/scenario_writer.h"

namespace gaugehost::validate {

namespace {

// The module's name less ".gau", for the replay files' names.
std::string module_stem(const std::string& path) {
  // With no slash in the path, npos + 1 is 0 and the whole path is the name. "/a/alt.gau" gives
  // "alt"; a name that is only ".gau" is kept.
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".gau") == 0) name.resize(name.size() - 4);
  return name;
}

// Ranges are half open, so neighbours that touch do not overlap: 0x10000 and 0x20000, both 0x10000
// long, are clear of each other. The sums are 64-bit, so an area ending at the top of 32-bit space
// does not wrap.
bool overlap(uint64_t a, uint64_t a_size, uint64_t b, uint64_t b_size) { return a < b + b_size && b < a + a_size; }

}  // namespace

std::optional<uint32_t> moved_base_for(uint32_t image_base, uint32_t image_size, uint32_t asked) {
  constexpr uint64_t kAlignment = 0x10000, kStep = 0x01000000, kTop = 0x80000000;
  // An unread file has size 0; at least one 64 KiB unit is tested all the same.
  const uint64_t size = std::max<uint64_t>(image_size, kAlignment);
  auto clear = [&](uint64_t at) {
    // An `asked` of 0 means no base was asked for; the equality then also rules out address 0.
    if (at == image_base || at == asked || at + size > kTop) return false;
    if (overlap(at, size, image_base, size) || (asked && overlap(at, size, asked, size))) return false;
    for (const layout::Reserved& area : layout::reserved_areas)
      if (overlap(at, size, area.begin, uint64_t(area.end) - area.begin)) return false;
    return true;
  };
  // From 0x30000000 on, in 16 MiB steps, wrapping round once; then in 64
  // KiB steps, for an image too large for the coarse ones.
  for (uint64_t step : {kStep, kAlignment})
    for (uint64_t k = 0; k < kTop / step; ++k) {
      // An image of 0x50000 bytes at 0x30000000 blocks the first candidate, so the next tried is
      // 0x31000000. At k = 80 the coarse walk reaches 0x80000000, which wraps to 0.
      const uint64_t at = (0x30000000 + k * step) % kTop;
      if (at % kAlignment == 0 && clear(at)) return uint32_t(at);
    }
  return std::nullopt;
}

Context make_context(const std::string& file, const LoadOptions& load, const Options& options) {
  Context context;
  context.file = file;
  // Absolute without resolving anything: a symlink's declaration lies
  // beside the symlink, so the replay must name the same path.
  std::error_code error;
  context.module_path = std::filesystem::absolute(file, error).lexically_normal().string();
  if (error) context.module_path = file;
  context.load = load;
  // Only the address is kept: `options` must outlive the context.
  context.options = &options;
  try {
    const PeImage image = parse_pe(read_file(file));
    context.image_base = image.image_base;
    context.image_size = image.size_of_image;
  } catch (const std::exception&) {
    // The checks load the module themselves and say what is wrong with it.
  }
  try {
    context.declarations = read_declarations_beside(file);
    context.declarations.merge(load.declarations);
    // Resolved only once both sources are merged. An error in either drops them all, so no
    // half-read set names a replay's variables.
    context.declarations.resolve("the command line");
  } catch (const DeclarationError&) {
    context.declarations = {};  // the checks load the module and say what is wrong
  }
  context.base = load.base ? load.base : context.image_base;
  context.moved = moved_base_for(context.image_base, context.image_size, load.base);
  return context;
}

std::unique_ptr<Gauge> open_at(const Context& context, uint32_t base, std::vector<std::string>* warnings,
                               std::optional<uint64_t> instruction_budget) {
  Gauge::Options options{context.load, {}};
  options.base = base;
  if (instruction_budget) options.instruction_budget = *instruction_budget;
  // The handler holds the caller's pointer, so the vector must outlive any warning the gauge
  // gives.
  options.on_warning = [warnings](const std::string& warning) {
    if (warnings) warnings->push_back(warning);
  };
  return Gauge::open(context.file, options);
}

std::unique_ptr<Gauge> open_verifying(const Context& context, uint32_t base) {
  Gauge::Options options{context.load, {}};
  options.base = base;
  options.verify_heap = true;
  return Gauge::open(context.file, options);
}

std::string write_replay(const Context& context, const std::string& name, const std::vector<std::string>& comments,
                         const std::vector<std::string>& lines) {
  mkdir(context.replay_dir.c_str(), 0755);
  const std::string path = context.replay_dir + "/" + module_stem(context.module_path) + "." + name + ".scenario";
  std::vector<std::string> declared;
  for (const std::string& line : lines) declared.push_back(declared_line(context.declarations, line));
  std::ofstream out(path, std::ios::binary);
  out << model::scenario_text(comments, declared);
  // Closing flushes the stream, so a write that fails only then is still seen by the test below.
  out.close();
  if (!out) throw std::runtime_error(path + ": cannot write the replay");
  return path;
}

Replay replay_of(const Context& context, const std::string& scenario, uint32_t base, const Settings& settings) {
  Settings all = context.options->load_settings;
  auto set = [&](const std::string& option, const std::string& value) {
    // Erasing before appending keeps one entry per option, so the later source wins: load
    // settings, then `settings`, then the base.
    std::erase_if(all, [&](const auto& s) { return s.first == option; });
    all.emplace_back(option, value);
  };
  for (const auto& [option, value] : settings) set(option, value);
  // The module's own base needs no option; any other is set.
  if (base != context.image_base) set("--base", hex(base));
  Replay replay{.scenario = scenario, .argv = {context.options->gaugehost, "run", context.module_path, scenario},
                .base = base};
  for (const auto& [option, value] : all) {
    replay.argv.push_back(option);
    if (!value.empty()) replay.argv.push_back(value);
  }
  return replay;
}

}  // namespace gaugehost::validate
