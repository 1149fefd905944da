/*
 * Splits and trims scenario lines, walks the element tree through a TreeReader, and formats what a
 * step did as transcript text. The functions keep no state between calls: the walk holds its own
 * stack, seen addresses and list ranges. It hands each record to the reader's visit before it
 * reads that record's child list. format_step takes its call lines already worded and adds the
 * layout around them.
 */
#include "model/panel_model.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>

namespace gaugehost::model {

namespace {

constexpr size_t kMaxElements = 256, kMaxDepth = 16, kMaxListEntries = 64;
// Byte counts within an element record: the walk checks 60 bytes first, which covers the list
// pointer it reads at offset 40.
constexpr uint32_t kElementHeaderSize = 60, kNextElements = 40;

std::string hex(uint32_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << std::uppercase << value;
  return out.str();
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

}  // namespace

std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    if (std::isspace(static_cast<unsigned char>(line[i]))) {
      ++i;
    } else if (line[i] == '"') {
      std::string word;
      // i starts past the opening quote and stops on the closing one, which the ++i after the push
      // steps over. An empty pair of quotes still yields a word, an empty one.
      for (++i;; ++i) {
        if (i >= line.size()) throw std::runtime_error("unterminated quoted text");
        if (line[i] == '"') break;
        if (line[i] != '\\') {
          word += line[i];
          continue;
        }
        // An escape: \" a quote mark, \\ a backslash, \xHH any byte.
        const char next = i + 1 < line.size() ? line[i + 1] : '\0';
        if (next == '"' || next == '\\') {
          word += next;
          ++i;
        } else if (next == 'x' && i + 3 < line.size() && hex_digit(line[i + 2]) >= 0 && hex_digit(line[i + 3]) >= 0) {
          word += char(hex_digit(line[i + 2]) * 16 + hex_digit(line[i + 3]));
          // Three steps here and one from the loop pass all four characters of \x41, which gives 4
          // * 16 + 1 = 65.
          i += 3;
        } else {
          throw std::runtime_error(
              "unknown escape in quoted text (\\\" is a quote mark, \\\\ a backslash, \\xHH a byte)");
        }
      }
      words.push_back(std::move(word));
      ++i;
    } else {
      size_t end = i;
      while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
      words.push_back(line.substr(i, end - i));
      i = end;
    }
  }
  return words;
}

std::string trim_line(const std::string& line) {
  size_t begin = line.find_first_not_of(" \t\r"), end = line.find_last_not_of(" \t\r");
  return begin == std::string::npos ? std::string() : line.substr(begin, end - begin + 1);
}

void walk_element_tree(uint32_t root, TreeReader& reader) {
  struct Pending {
    uint32_t address;
    int depth;
    std::optional<size_t> parent;
  };
  struct ListRange {
    uint32_t start, end;  // from the first entry to past the closing null pointer
    std::string name;
  };
  std::set<uint32_t> seen;
  std::vector<ListRange> lists;
  std::vector<Pending> stack{{root, 0, std::nullopt}};
  for (size_t index = 0; !stack.empty(); ++index) {
    Pending next = stack.back();
    stack.pop_back();
    // Any second sighting fails, so an element shared by two parents is refused as well as a true
    // cycle.
    if (!seen.insert(next.address).second)
      reader.fail("element at " + hex(next.address) + " is listed twice: the element tree has a cycle");
    if (index == kMaxElements) reader.fail("the element tree holds more than 256 elements");
    if (next.depth > int(kMaxDepth)) reader.fail("the element tree is deeper than 16 levels");
    reader.check(next.address, kElementHeaderSize, "an element record");
    reader.visit(index, next.address, next.depth, next.parent);

    uint32_t list = reader.word(next.address + kNextElements);
    if (!list) continue;
    std::string list_name = "the element list of " + reader.describe(index);
    std::vector<uint32_t> children;
    uint32_t entry = list;
    // Each entry is checked before it is read. The null test comes before the count, so 64 entries
    // and a closing null pass while a 65th entry fails.
    for (;; entry += 4) {
      reader.check(entry, 4, list_name);
      uint32_t child = reader.word(entry);
      if (child == 0) break;
      if (children.size() == kMaxListEntries) reader.fail(list_name + " has no end within 64 entries");
      // A list that lacks its closing null pointer runs on into whatever
      // follows it; past its first entry, a word that is no element says so.
      if (!children.empty() && !reader.holds_element(child))
        reader.fail(list_name + " has no closing null pointer: after " + std::to_string(children.size()) +
                    (children.size() == 1 ? " entry" : " entries") + " it holds " + hex(child) +
                    ", which points to no element");
      children.push_back(child);
    }
    // Or it runs on into the next list: two lists then share memory.
    ListRange range{list, entry + 4, list_name};
    // A range ends past its null: entries at 0x100 and 0x104 with the null at 0x108 give 0x100 to
    // 0x10C, so a list starting at 0x104 lies inside it. Equal starts pass here; a shared list
    // that is not empty fails when its elements come up a second time.
    for (const ListRange& other : lists) {
      if (other.start < range.start && range.start < other.end)
        reader.fail(other.name + " has no closing null pointer: it runs on into " + range.name);
      if (range.start < other.start && other.start < range.end)
        reader.fail(range.name + " has no closing null pointer: it runs on into " + other.name);
    }
    lists.push_back(range);
    // Pushed in reverse so that the first child is popped first and its whole subtree is visited
    // before its next sibling.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, next.depth + 1, index});
  }
}

std::string transcript_word(uint32_t value, uint32_t base, uint32_t image_size) {
  // Subtracting the base avoids the overflow that base + image_size could have near the top of the
  // address space. The end is excluded.
  if (value >= base && value - base < image_size) {
    std::ostringstream out;
    out << "m+0x" << std::hex << std::uppercase << value - base;
    return out.str();
  }
  return hex(value);
}

namespace {

// The words of a host call that are numbers, not addresses: the install and
// generate arguments, an event's id and value. A number may fall inside the
// image at one base and not at another, so these are printed as they are.
bool is_number(const std::string& operation, size_t index) {
  if (operation == "install_elements" || operation == "generate_elements") return index == 1;
  return operation == "send_event" || operation == "area_event";
}

}  // namespace

std::string transcript_call(const std::string& operation, const std::vector<uint32_t>& args, uint32_t base,
                            uint32_t image_size, uint32_t host_record) {
  std::string out = operation + "(";
  for (size_t i = 0; i < args.size(); ++i) {
    uint32_t word = args[i];
    out += i ? ", " : "";
    if (is_number(operation, i)) {
      out += hex(word);
    } else if (host_record && word - host_record < 64) {
      // The unsigned subtraction bounds both ends at once: with host_record 0x5000, the word
      // 0x5004 gives 4, while 0x4FFC wraps to 0xFFFFFFFC, far above 64.
      std::ostringstream place;
      place << "host_record+0x" << std::hex << std::uppercase << word - host_record;
      out += place.str();
    } else {
      out += transcript_word(word, base, image_size);
    }
  }
  return out + ")";
}

std::string transcript_callback(const std::string& which, size_t element_index, double result) {
  std::string out = which + " callback of element " + std::to_string(element_index + 1) + " -> ";
  // Below 1e15 a whole double converts to int64_t exactly. Infinity fails that bound, NaN fails
  // the comparison with its floor, and negative zero is kept out so that its sign shows; 0.5
  // prints as bits 0x3FE0000000000000.
  if (result == std::floor(result) && std::fabs(result) < 1e15 && !(result == 0 && std::signbit(result)))
    return out + std::to_string(int64_t(result));
  uint64_t bits;
  std::memcpy(&bits, &result, 8);
  std::ostringstream text;
  text << "bits 0x" << std::hex << std::uppercase << bits;
  return out + text.str();
}

std::string format_step(const TranscriptStep& step) {
  std::string out = "> " + step.line + "\n";
  for (const std::string& call : step.calls) out += "  " + call + "\n";
  // A click that hit no area still prints its line, as "area none".
  if (step.clicked) out += "  area " + (step.area ? std::to_string(*step.area) : std::string("none")) + "\n";
  if (step.refreshed) {
    out += "  texts";
    for (const std::string& text : step.texts) out += " \"" + text + "\"";
    out += "\n  frames";
    for (const std::string& frame : step.frames) out += " " + frame;
    out += "\n  flags";
    for (uint32_t flags : step.flags) out += " " + hex(flags);
    out += "\n";
  }
  return out;
}

}  // namespace gaugehost::model
