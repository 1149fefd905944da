// zarn-art: draws every bitmap of every registered gauge and writes them as
// 8-bit BMP files sharing one palette.
//
//   zarn-art OUT_DIR [--png DIR] [--scale N]
//
// OUT_DIR receives a folder per gauge (transponder/, radio/, ...) holding its
// bitmaps and bitmaps.rc, the resource lines that name them, and for a gauge
// whose layout declares its ids the host declaration it makes
// (declaration.gau.json), and for one whose layout names its routines those
// names (routine_names.txt, read by the symbol map's writer). With --png, DIR gets a PNG copy of each picture,
// blown up N times (default 4), plus a preview of each panel as the host
// would show it.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bmp_file.h"
#include "gauge_art.h"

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

// The resource lines for one gauge's bitmaps, in the resource compiler's form.
std::string resource_lines(const std::string& folder, const std::vector<art::Bitmap>& bitmaps) {
  std::string text = "// Written by zarn-art from the art.cpp of gauge folder " + folder + ": its bitmaps, beside this file.\n";
  text += "LANGUAGE 0x09, 0x01  // U.S. English\n";
  for (const art::Bitmap& b : bitmaps) text += std::to_string(b.id) + " BITMAP \"" + b.file + "\"\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::cerr << "usage: zarn-art OUT_DIR [--png DIR] [--scale N]\n";
    return 2;
  }
  try {
    for (const art::RegisteredArt& gauge : art::registered_art()) {
      const art::GaugeArt drawn = gauge.art();
      const fs::path folder = options->out_dir / gauge.folder;
      fs::create_directories(folder);
      for (const art::Bitmap& b : drawn.bitmaps) {
        const art::IndexedImage image = b.draw();
        art::write_file((folder / b.file).string(), art::encode_bmp(image));
        if (options->png_dir)
          write_png_copy(*options->png_dir, (fs::path(gauge.folder) / b.file).replace_extension(".png").string(),
                         image, options->scale);
      }
      // The declaration and the names first: bitmaps.rc, written last, stands for the whole folder.
      const auto write_or_remove = [&](const char* file, const std::string& text) {
        const fs::path path = folder / file;
        if (text.empty()) {
          fs::remove(path);
        } else {
          art::write_file(path.string(), std::vector<uint8_t>(text.begin(), text.end()));
        }
      };
      write_or_remove("declaration.gau.json", drawn.declaration);
      write_or_remove("routine_names.txt", drawn.routine_names);
      const std::string lines = resource_lines(gauge.folder, drawn.bitmaps);
      art::write_file((folder / "bitmaps.rc").string(), std::vector<uint8_t>(lines.begin(), lines.end()));
      if (options->png_dir && drawn.preview)
        write_png_copy(*options->png_dir, gauge.folder + "/preview.png", drawn.preview(), options->scale);
    }
  } catch (const std::exception& e) {
    std::cerr << "zarn-art: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
