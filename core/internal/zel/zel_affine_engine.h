/// @file
/// The engine behind ZelAffine and ResampleView: an inverse affine mapping
/// walked over the destination's rows with a chosen sampler, the fast path
/// picked from the mapping. Internal to the core: not installed.
#pragma once

#include <cstdint>

#include <zel/zel_image_view.h>

/// The affine engine: one inverse map, one sampler, raw pixel views.
namespace zel::affine {

/// The destination pixel (x, y) samples the source at
///   (XX * x + XY * y + X0,  YX * x + YY * y + Y0),
/// with the pixel convention and "inside" rule written in zel_affine.h.
struct InverseMap {
  double XX = 1.0;  ///< source x per destination x
  double XY = 0.0;  ///< source x per destination y
  double X0 = 0.0;  ///< source x of destination (0, 0)
  double YX = 0.0;  ///< source y per destination x
  double YY = 1.0;  ///< source y per destination y
  double Y0 = 0.0;  ///< source y of destination (0, 0)
};

/// What becomes of destination pixels whose source position is not inside the source.
enum class Outside {
  kKeep,  ///< left as they were
  kZero,  ///< set to 0
  /// From the nearest end pixel of the source along each axis (a footprint that
  /// reaches past an end folds into it): every pixel is written. For
  /// axis-aligned maps with kNearest or kArea only; Warp writes nothing for any
  /// other map or sampler.
  kClamp,
};

/// How a destination pixel is made from the source around its source position.
/// A map that is a whole-pixel copy, flip or quarter turn copies pixels with
/// every sampler.
enum class Sampler {
  /// The mean over a box of max(1, |XX|) x max(1, |YY|) source pixels centred on
  /// the position, in 12-bit fixed point: bilinear interpolation where the map
  /// enlarges, the mean of every pixel covered where it reduces. Maps that mix
  /// the axes interpolate bilinearly. What ZelAffine uses.
  kBox,
  /// The pixel whose unit square holds the position: enlarged pixels stay crisp
  /// blocks. A position within a hair (2^-40 of its magnitude) before the
  /// boundary of two pixels takes the later one, so that positions that fall on
  /// a boundary in exact arithmetic do not depend on rounding.
  kNearest,
  /// The mean over the destination pixel's footprint, |XX| x |YY| source pixels
  /// centred on the position, in single precision and rounded to nearest (the
  /// pixels between the ends of a footprint of more than 256 pixels an axis are
  /// summed exactly first, as a float sum of so many drifts); used for
  /// reductions. Maps that mix the axes interpolate bilinearly as kBox.
  kArea,
};

/// The map that fits a whole source of `source_width` x `source_height` pixels
/// onto a whole destination of `destination_width` x `destination_height`:
/// XX = sw / dw, X0 = 0.5 * XX - 0.5 (likewise in y), so that destination pixel
/// x covers the source's [x * sw / dw, (x + 1) * sw / dw). kArea and kNearest
/// work such a map's source pixels out exactly in integers, when it is applied
/// to a destination of that size. The sizes must be positive.
InverseMap FitMap(int32_t source_width, int32_t source_height, int32_t destination_width,
                  int32_t destination_height);

/// What Warp did.
enum class WarpResult {
  kWritten,      ///< the destination holds the result
  kRefused,      ///< the arguments were refused; nothing was written
  kOutOfMemory,  ///< the working memory could not be had; see Warp
};

/// Writes `destination` from `source` through `map` with `sampler`. Both must
/// have the same number of channels (1 or 3) and not share pixels, and every map
/// entry must be finite; otherwise, or when either view is empty, nothing is
/// written. The sizes may differ. Maps that mix the axes are refused (nothing is
/// written) when an entry of their linear part exceeds 2^20. The result does not
/// depend on how many threads the shared pool lends.
///
/// Memory running out is reported, never thrown, and leaves the destination as
/// it was: a pass takes what it needs before writing any pixel, the working
/// memory of one band of rows included. The box and area passes of
/// axis-aligned maps take more for the other bands as they go; a band that
/// cannot get it runs again once the others have ended, with the memory taken
/// first.
WarpResult Warp(ImageView source, MutableImageView destination, const InverseMap& map,
                Outside outside, Sampler sampler = Sampler::kBox);

/// How many row bands Warp splits a destination of this size into with the
/// shared pool's current concurrency (1: no thread is involved). Zooms and
/// shifts split a destination of a few long rows into pieces of its rows instead.
int BandCount(int32_t width, int32_t height);

}  // namespace zel::affine
