// Pictures the tests make and compare.
#pragma once

#include <cstring>
#include <utility>
#include <vector>

#include <zel/zel_image.h>

// True when both images hold the same picture: size, format and every pixel.
inline bool SamePicture(const ZelImage& a, const ZelImage& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.ColorMode() != b.ColorMode() ||
      a.BitDepth() != b.BitDepth()) {
    return false;
  }
  const auto row_bytes = static_cast<std::size_t>(a.Width()) * a.Channels();
  for (int32_t y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), row_bytes) != 0) return false;
  }
  return true;
}

// A deterministic picture that differs in every row, column and channel.
inline ZelImage DistinctPicture(int width, int height, int colorMode) {
  ZelImage image;
  image.Reset(width, height, colorMode);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * image.Channels(); ++x)
      image.Row(y)[x] = uint8_t(x * 7 + y * 13 + 1);
  }
  return image;
}

// Pictures (colorMode, width, height) that exercise a BMP writer and reader:
// odd widths for every padding, rows of 4 KB and more (written in place rather
// than packed), more than 512 rows (several reads and writes).
struct BmpSize {
  int colorMode;
  int width;
  int height;
};
inline std::vector<BmpSize> BmpSizes() {
  std::vector<BmpSize> sizes;
  for (int mode : {0, 1}) {
    for (const auto& [w, h] : {std::pair{1, 1},
                               {2, 3},
                               {3, 2},
                               {4, 4},
                               {5, 1},
                               {511, 3},
                               {641, 5},
                               {3, 1025},
                               {4097, 2},
                               {1367, 3}}) {
      sizes.push_back({mode, w, h});
    }
  }
  return sizes;
}
