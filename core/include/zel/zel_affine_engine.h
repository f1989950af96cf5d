/// @file
/// The engine behind ZelAffine: an inverse affine mapping walked over the
/// destination's rows, with the fast path chosen from the mapping.
#pragma once

#include <cstdint>

#include <zel/zel_image.h>

namespace zel::affine {

/// The destination pixel (x, y) samples the source at
///   (XX * x + XY * y + X0,  YX * x + YY * y + Y0),
/// by the sampling and "inside" rules written in zel_affine.h.
struct InverseMap {
  /// Source x per destination x.
  double XX = 1.0;
  /// Source x per destination y.
  double XY = 0.0;
  /// Source x of the destination origin.
  double X0 = 0.0;
  /// Source y per destination x.
  double YX = 0.0;
  /// Source y per destination y.
  double YY = 1.0;
  /// Source y of the destination origin.
  double Y0 = 0.0;
};

/// What becomes of destination pixels whose source position is not inside the source.
enum class Outside {
  kKeep,  ///< they keep their value
  kZero,  ///< they become 0
};

/// Writes `destination` from `source` through `map`. Both must have the same
/// number of channels and be distinct, with finite map entries; the sizes may
/// differ. Axis-aligned maps average over the source box of a reduction; other
/// maps interpolate bilinearly, and are refused (nothing is written) when an
/// entry of their linear part exceeds 2^20. The result does not depend on how
/// many threads the shared pool lends.
void Warp(const ZelImage& source, ZelImage& destination, const InverseMap& map, Outside outside);

/// How many row bands Warp splits a destination of this size into with the
/// shared pool's current concurrency (1: no thread is involved).
int BandCount(int32_t width, int32_t height);

}  // namespace zel::affine
