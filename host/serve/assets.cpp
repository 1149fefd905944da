/*
 * Finds a page file by linear scan of the built-in assets for its path.
 */
#include "serve/assets.h"

namespace gaugehost {

const Asset* find_asset(std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const Asset& asset : page_assets())
    if (asset.path == path) return &asset;
  return nullptr;
}

}  // namespace gaugehost
