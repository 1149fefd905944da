// Writing scenarios that the scenario reader reads back as meant: text the
// module produced (a window's characters, any bytes) goes into a line
// quoted, with a quote mark, a backslash and every byte outside printable
// ASCII escaped, and no line of a scenario holds a line break. gaugehost
// validate writes its replays with it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gaugehost::model {

// "text" with \" for a quote mark, \\ for a backslash and \xHH for a byte
// outside printable ASCII: split_words reads it back as exactly `text`.
std::string quoted_text(std::string_view text);

// A scenario file: each comment as a "# " line (a line break or another
// control character in it written as a space), then the lines. A line that
// holds a line break is not one line: std::invalid_argument.
std::string scenario_text(const std::vector<std::string>& comments, const std::vector<std::string>& lines);

}  // namespace gaugehost::model
