// Text on its way to the page. Module text (a gauge name, window texts, font
// faces) is bytes in the panel host's code page, Windows-1252; the page wants
// UTF-8. One rule for every string the API answers: bytes that already form
// valid UTF-8 pass unchanged (plain ASCII, file paths), any other string is
// read as Windows-1252, byte by byte, so nothing a module holds can make a
// reply fail.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace gaugehost {

bool is_utf8(std::string_view bytes);

// Windows-1252 to UTF-8; the five bytes the code page leaves undefined map
// to the C1 controls of the same number, as Windows maps them.
std::string windows_1252_to_utf8(std::string_view bytes);

// The rule above for one string.
std::string page_text(std::string_view bytes);

// The rule above for every string (and key) in a reply, in place.
void make_page_text(nlohmann::json& value);

}  // namespace gaugehost
