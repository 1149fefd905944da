/*
 * Reads the optional text file of function addresses beside a module and turns an address into a
 * function name with an offset. The reader checks each line as it goes, then checks the bounds and
 * sorts the functions. The lookup is a binary search and depends on that order. A missing file is
 * no error, while a malformed one throws.
 */
#include "gauge/symbol_map.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "image/pe_image.h"

namespace gaugehost {

namespace {

constexpr size_t kMaxLineLength = 4096;
constexpr size_t kMaxFunctions = 100'000;

std::optional<uint32_t> hex_number(std::string_view text) {
  if (!text.starts_with("0x")) return std::nullopt;
  text.remove_prefix(2);
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // The digits must fill the whole text: "0x12g" stops early and "0x100000000" overflows, so both
  // are refused.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string SymbolMap::name_of(uint32_t address) const {
  if (address < base || address >= code_end) return "";
  // Finds the first function that starts after the address; the one before it holds the address.
  // With starts 0x1000 and 0x1040, 0x1052 gives the second name and "+0x12".
  auto after = std::upper_bound(functions.begin(), functions.end(), address,
                                [](uint32_t a, const auto& f) { return a < f.first; });
  if (after == functions.begin()) return "";
  const auto& [start, name] = *std::prev(after);
  if (address == start) return name;
  char offset[16];
  std::snprintf(offset, sizeof offset, "+0x%x", address - start);
  return name + offset;
}

std::optional<SymbolMap> read_symbol_map_beside(const std::string& module_path) {
  const std::string path = module_path + ".symbols";
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path);
  if (!in) throw LoadError(path + ": cannot be read");
  SymbolMap map;
  std::string line;
  size_t number = 0;
  // Never returns, which the code after each check relies on. It captures number by reference and
  // so names the line just read.
  auto bad = [&](const std::string& why) { throw LoadError(path + ":" + std::to_string(number) + ": " + why); };
  while (std::getline(in, line)) {
    ++number;
    if (line.size() > kMaxLineLength) bad("line too long");
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    if (space == std::string::npos) bad("want \"ADDRESS NAME\", \"base ADDRESS\" or \"code-end ADDRESS\"");
    const std::string_view head(line.data(), space);
    const std::string_view rest(line.data() + space + 1, line.size() - space - 1);
    if (head == "base" || head == "code-end") {
      const std::optional<uint32_t> value = hex_number(rest);
      if (!value) bad("\"" + std::string(head) + "\" wants a 0x... address");
      (head == "base" ? map.base : map.code_end) = *value;
    } else {
      const std::optional<uint32_t> address = hex_number(head);
      if (!address || rest.empty()) bad("want \"ADDRESS NAME\"");
      if (map.functions.size() >= kMaxFunctions) bad("more than 100000 functions");
      map.functions.emplace_back(*address, std::string(rest));
    }
  }
  if (map.base == 0 || map.code_end <= map.base) bad("no \"base\" and \"code-end\" lines");
  // name_of needs this order. Names sharing an address keep their file order, and the lookup then
  // finds the last of them.
  std::stable_sort(map.functions.begin(), map.functions.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return map;
}

}  // namespace gaugehost
