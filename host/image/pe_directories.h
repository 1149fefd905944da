// The directory readers behind parse_pe. Each one reads one data directory of
// the laid-out image through a Window limited to that directory's declared
// size, and appends what it finds to the PeImage.
#pragma once

#include <cstdint>

#include "image/bounded_reader.h"
#include "image/pe_image.h"

namespace gaugehost::image_detail {

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
  bool present() const { return rva != 0 || size != 0; }
};

// `image` covers the whole image; each reader narrows it to its directory.
void read_exports(PeImage& pe, const Window& image, DataDirectory dir);
void read_imports(PeImage& pe, const Window& image, DataDirectory dir);
void read_resources(PeImage& pe, const Window& image, DataDirectory dir);
void read_relocations(PeImage& pe, const Window& image, DataDirectory dir);

// The directory as a Window, after checking that it lies inside the image
// and is not empty.
Window directory_window(const Window& image, DataDirectory dir, const std::string& context);

}  // namespace gaugehost::image_detail
