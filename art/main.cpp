// zarn-art: draws every bitmap of both gauge modules and writes them as 8-bit
// BMP files sharing one palette.
//
//   zarn-art OUT_DIR [--png DIR] [--scale N]
//
// OUT_DIR receives transponder/*.bmp and radio/*.bmp. With --png, DIR gets a
// PNG copy of each picture, blown up N times (default 4), plus a preview of
// each panel as the host would show it.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bmp_file.h"
#include "preview.h"
#include "radio_art.h"
#include "transponder_art.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path out_dir;
  std::optional<fs::path> png_dir;
  int scale = 4;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--png" && i + 1 < argc) {
      o.png_dir = argv[++i];
    } else if (arg == "--scale" && i + 1 < argc) {
      o.scale = std::atoi(argv[++i]);
      if (o.scale < 1 || o.scale > 16) return std::nullopt;
    } else if (o.out_dir.empty() && !arg.starts_with("--")) {
      o.out_dir = arg;
    } else {
      return std::nullopt;
    }
  }
  if (o.out_dir.empty()) return std::nullopt;
  return o;
}

void write_png_copy(const fs::path& dir, const std::string& name, const art::IndexedImage& image, int scale) {
  const fs::path path = dir / name;
  fs::create_directories(path.parent_path());
  art::write_png(image, path.string(), scale);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::cerr << "usage: zarn-art OUT_DIR [--png DIR] [--scale N]\n";
    return 2;
  }
  try {
    std::vector<art::NamedPicture> pictures = art::transponder_pictures();
    for (auto& p : art::radio_pictures()) pictures.push_back(std::move(p));

    for (const art::NamedPicture& p : pictures) {
      const fs::path path = options->out_dir / p.path;
      fs::create_directories(path.parent_path());
      art::write_file(path.string(), art::encode_bmp(p.image));
      if (options->png_dir)
        write_png_copy(*options->png_dir, fs::path(p.path).replace_extension(".png").string(), p.image,
                       options->scale);
    }
    if (options->png_dir) {
      write_png_copy(*options->png_dir, "transponder/preview.png", art::transponder_preview(), options->scale);
      write_png_copy(*options->png_dir, "radio/preview.png", art::radio_preview(), options->scale);
    }
  } catch (const std::exception& e) {
    std::cerr << "zarn-art: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
