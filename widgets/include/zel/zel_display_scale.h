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
  /// The top-left pixel's first byte.
  const uint8_t* data = nullptr;
  /// Bytes from one row to the next.
  std::ptrdiff_t stride = 0;
  /// Width in pixels.
  int width = 0;
  /// Height in pixels.
  int height = 0;
  /// Bytes a pixel: 1 or 3.
  int channels = 1;
};

/// A writable picture, laid out like PixelView.
struct PixelSpan {
  /// The top-left pixel's first byte.
  uint8_t* data = nullptr;
  /// Bytes from one row to the next.
  std::ptrdiff_t stride = 0;
  /// Width in pixels.
  int width = 0;
  /// Height in pixels.
  int height = 0;
  /// Bytes a pixel: 1 or 3.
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
