/*
 * Builds scenario text from raw strings; scenario_text takes its lines ready made, so a caller
 * passes any free text through quoted_text before putting it in a line.
 */
#include "model/scenario_writer.h"

#include <cstdio>
#include <stdexcept>

namespace gaugehost::model {

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      // Four characters and the NUL fill the array: a line feed becomes \x0A. The unsigned byte
      // keeps it to two digits, where a signed char of 0x80 would widen to FFFFFF80.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", unsigned(byte));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string scenario_text(const std::vector<std::string>& comments, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& comment : comments) {
    text += "# ";
    for (const char c : comment) text += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    text += "\n";
  }
  for (const std::string& line : lines) {
    if (line.find_first_of("\r\n") != std::string::npos)
      throw std::invalid_argument("a scenario line holds a line break: " + quoted_text(line));
    text += line + "\n";
  }
  return text;
}

}  // namespace gaugehost::model
