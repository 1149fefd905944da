// Text that came from a module or a file (names, strings, fonts) made safe to
// show: control bytes and bytes outside printable ASCII become '?', so hostile
// bytes can neither drive a terminal nor break a log line or a page.
#pragma once

#include <string>
#include <string_view>

namespace gaugehost {

std::string printable(std::string_view text);

}  // namespace gaugehost
