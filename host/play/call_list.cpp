#include "play/call_list.h"

#include <algorithm>
#include <regex>

namespace gaugehost {

namespace {

constexpr const char* kLoad = "load";
constexpr const char* kUnload = "unload";
constexpr const char* kExit = "exit";

// The entry a call into the module belongs to: the load's, the unload's or
// the exit's for theirs, else the routine as winehost names it (an element
// by its number alone).
std::string entry_of(std::string_view routine) {
  const std::string name(routine);
  if (name.find("process attach") != std::string::npos) return kLoad;
  if (name.find("detach)") != std::string::npos || name.find("process detach") != std::string::npos) return kUnload;
  if (name.find("(process exit)") != std::string::npos) return kExit;
  static const std::regex element(" \\((StaticImageElement|StringElement|IconElement) at -?[0-9]+,-?[0-9]+\\)");
  return std::regex_replace(name, element, "");
}

}  // namespace

CallList::CallList() : entries_{{kLoad, {}}} {}

void CallList::entering(std::string_view routine) {
  const std::string entry = entry_of(routine);
  const bool shared = entry == kLoad || entry == kUnload || entry == kExit;
  if (shared && entries_.back().routine == entry) return;
  entries_.push_back({entry, {}});
}

void CallList::host_function(std::string_view name, bool from_module) {
  // Only Windows' functions ("DLL!NAME"): the host services are the panel host's.
  if (from_module && name.find('!') != std::string_view::npos) entries_.back().calls.emplace_back(name);
}

std::string CallList::text() const {
  std::vector<Entry> entries = entries_;
  const auto is_unload = [](const Entry& e) { return e.routine == kUnload; };
  if (std::none_of(entries.begin(), entries.end(), is_unload)) entries.push_back({kUnload, {}});
  if (entries.back().routine != kExit) entries.push_back({kExit, {}});
  std::string out;
  for (const Entry& e : entries) {
    out += e.routine + "\n";
    for (const std::string& call : e.calls) out += "  " + call + "\n";
  }
  return out;
}

}  // namespace gaugehost
