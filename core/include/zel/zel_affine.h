/// @file
/// ZelAffine: zoom, shift and rotate one image into another.
#pragma once

#include <cstdint>

#include <zel/zel_geometry.h>
#include <zel/zel_image.h>

/// The codes ZelAffine's GetLastError reports.
enum class ZelAffineError : int32_t {
  kNone = 0,         ///< success, or arguments that leave the destination unchanged (below)
  kOutOfMemory = 1,  ///< not enough memory; the destination was left as it was
};

/// Pixel convention of the three transforms
///
/// Coordinates are pixel indices: (0, 0) is the centre of the top-left pixel, x
/// grows to the right and y downwards. Each transform gives every destination
/// pixel (x, y) a source position (sx, sy):
///   Zoom    (sx, sy) = ((x - centre.X) / factorX, (y - centre.Y) / factorY),
///           so the centre is where the source's origin lands;
///   Shift   (sx, sy) = (x + amount.X, y + amount.Y);
///   Rotate  the picture turns by `angle` degrees counter-clockwise as seen on
///           the screen (y downwards) about the centre, which stays in place:
///           sx = cX + cos(a) (x - cX) - sin(a) (y - cY),
///           sy = cY + sin(a) (x - cX) + cos(a) (y - cY).
///           Multiples of 90 degrees use exact sines and cosines.
///
/// Inside: a source position is inside when -0.5 <= sx < Width - 0.5 and
/// -0.5 <= sy < Height - 0.5, i.e. on the picture, each pixel covering the unit
/// square about its index (half-open, so Zoom's four half-size passes at (0, 0),
/// (W/2, 0), (0, H/2) and (W/2, H/2) meet without a gap or an overlap, for odd
/// sizes too). Zoom writes only the destination pixels whose source position is
/// inside and leaves the others as they were; Shift and Rotate set the others to 0.
///
/// Sampling: a destination pixel is the mean of the source over a box centred on
/// its source position, of width max(1, 1/|factorX|) and height max(1, 1/|factorY|)
/// (1 x 1 for Shift and Rotate), each source pixel being constant over its unit
/// square. A 1 x 1 box is bilinear interpolation between the four nearest pixels;
/// a reduction averages every pixel it covers (Zoom by 0.5 weighs the 3 x 3
/// pixels about (2x, 2y) by 1/4, 1/2, 1/4 along each axis). Where the box or a
/// neighbour reaches beyond the picture, the edge pixels repeat. Weights are 12-bit
/// fixed point and the result is rounded to 8 bits: within one gray level of the
/// exact value. Colour pictures are treated channel by channel.
///
/// Destination: before the transform it takes the source's size and format (gray
/// or colour) when they differ; it then starts black, which is what a Zoom leaves
/// in pixels it does not write. Its BitDepth becomes 8 (gray) or 24 (colour).
/// Non-finite arguments, a zoom factor of 0 or one so small that its reciprocal
/// overflows, and an empty source leave the destination entirely unchanged. A
/// centre so far out that the mapping overflows reaches no source pixel.
/// Source and destination are meant to be two images; when they are the same
/// one, the transform reads a copy of the source taken first.
///
/// Memory: a transform never throws. When there is not enough memory for it (a
/// new destination picture, the copy of a source that is also the destination,
/// the engine's working memory), the destination is left as it was and
/// GetLastError reports kOutOfMemory. A destination of another size gets a new
/// picture, which replaces the old one once it is written. A rotation needs
/// working memory of a few kilobytes a thread, whatever the shape of the picture.
///
/// Large pictures are split into row bands over a small pool of threads (a
/// picture of a few long rows into pieces of them); the result is the same bit
/// for bit whatever the number of threads.
class ZelAffine {
 public:
  /// Scales `source` into `destination` about `centre` by the two factors.
  void Zoom(const ZelImage& source, ZelImage& destination, double factorX, double factorY,
            const ZelPoint& centre);
  /// Moves the picture by -amount: the destination pixel (x, y) shows the source
  /// pixel (x + amount.X, y + amount.Y).
  void Shift(const ZelImage& source, ZelImage& destination, const ZelVector& amount);
  /// Turns the picture by `angle` degrees counter-clockwise on the screen about `centre`.
  void Rotate(const ZelImage& source, ZelImage& destination, double angle, const ZelPoint& centre);
  /// Stores the outcome of the latest Zoom, Shift or Rotate into `code`: a
  /// ZelAffineError, 0 when it succeeded.
  void GetLastError(int32_t& code) const;

 private:
  ZelAffineError error_ = ZelAffineError::kNone;
};
