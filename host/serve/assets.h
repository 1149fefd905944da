// The page's files (HTML, CSS, JavaScript), built into the binary from
// host/serve/page/ so that `gaugehost serve` needs nothing beside it.
#pragma once

#include <span>
#include <string_view>

namespace gaugehost {

struct Asset {
  std::string_view path;          // e.g. "/page.js"
  std::string_view content_type;  // e.g. "text/javascript; charset=utf-8"
  std::string_view data;
};

std::span<const Asset> page_assets();
// The asset served at `path`; "/" is "/index.html". Null when there is none.
const Asset* find_asset(std::string_view path);

}  // namespace gaugehost
