/// @file
/// Resampling of 8-bit pictures for the display: nearest neighbour for
/// enlarging (every image pixel stays a crisp block) and area averaging for
/// reducing (each output pixel is the mean of the image area it covers).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

/// A picture of `width` x `height` pixels with `channels` (1 or 3) interleaved
/// bytes a pixel, rows `stride` bytes apart.
struct PixelView {
  const uint8_t* data = nullptr;
  std::ptrdiff_t stride = 0;
  int width = 0;
  int height = 0;
  int channels = 1;
};

struct PixelSpan {
  uint8_t* data = nullptr;
  std::ptrdiff_t stride = 0;
  int width = 0;
  int height = 0;
  int channels = 1;
};

/// Output pixel (x, y) takes the source pixel whose area holds the output
/// pixel's centre: source x = floor((x + 0.5) * source width / output width).
/// Any sizes; both pictures have the same channel count.
void ScaleNearest(const PixelView& source, const PixelSpan& destination);

/// Output pixel (x, y) is the mean of the source area
/// [x * sw / dw, (x + 1) * sw / dw) x [y * sh / dh, (y + 1) * sh / dh),
/// partly covered pixels weighted by the part covered, rounded to nearest.
/// The output is no larger than the source in either direction.
void ScaleArea(const PixelView& source, const PixelSpan& destination);

}  // namespace zel
