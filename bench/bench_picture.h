// The picture the transform benchmarks work on.
#pragma once

#include <cstdint>

#include <zel/zel_image.h>

namespace zel_bench {

// A gray ramp with noise on it, so that the picture is neither flat nor random;
// the same bytes for the same size in every benchmark.
inline ZelImage Picture(int width, int height) {
  ZelImage image;
  image.Reset(width, height, ZelImage::kGray);
  uint32_t state = 12345;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image.Row(y);
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      row[x] = static_cast<uint8_t>(((x + y) & 255) / 2 + (state >> 25));
    }
  }
  return image;
}

}  // namespace zel_bench
