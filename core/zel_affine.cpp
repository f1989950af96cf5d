#include <zel/zel_affine.h>

#include <cmath>
#include <new>
#include <numbers>
#include <optional>
#include <utility>

#include <zel/zel_affine_engine.h>

#include "zel_affine_maps.h"

namespace {

using zel::AllFinite;
using zel::affine::InverseMap;
using zel::affine::Outside;

// Cosine and sine of an angle in degrees, exact for multiples of 90.
void CosSin(double degrees, double& cosine, double& sine) {
  double turn = std::fmod(degrees, 360.0);  // exact
  if (turn < 0) turn += 360.0;
  if (turn == 0.0 || turn == 360.0) {
    cosine = 1.0;
    sine = 0.0;
  } else if (turn == 90.0) {
    cosine = 0.0;
    sine = 1.0;
  } else if (turn == 180.0) {
    cosine = -1.0;
    sine = 0.0;
  } else if (turn == 270.0) {
    cosine = 0.0;
    sine = -1.0;
  } else {
    const double radians = turn * (std::numbers::pi / 180.0);
    cosine = std::cos(radians);
    sine = std::sin(radians);
  }
}

// Gives the destination the source's size and format, then runs the engine.
// False when memory ran out; the destination is then as it was.
bool Apply(const ZelImage& source, ZelImage& destination, const InverseMap& map, Outside outside) {
  // The reciprocal of a zoom factor too small for a double.
  if (!AllFinite({map.XX, map.XY, map.YX, map.YY})) return true;
  if (source.View().Empty()) return true;
  if (&source == &destination) {
    std::optional<const ZelImage> copy;
    try {
      copy.emplace(source);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return Apply(*copy, destination, map, outside);
  }
  // A destination of another size or format gets a new picture, which replaces
  // its old one only once it is written, so that a failure keeps the old one.
  std::optional<ZelImage> fresh;
  if (destination.Width() != source.Width() || destination.Height() != source.Height() ||
      destination.ColorMode() != source.ColorMode()) {
    try {
      fresh.emplace();
      if (!fresh->Reset(source.Width(), source.Height(), source.ColorMode())) return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (outside == Outside::kKeep) fresh->Fill(0);
  }
  ZelImage& target = fresh ? *fresh : destination;
  // An offset beyond the range of a double (finite arguments can reach it with
  // a centre near that range) puts every source position far off the picture.
  if (!AllFinite({map.X0, map.Y0})) {
    if (outside == Outside::kZero) target.Fill(0);
  } else if (zel::affine::Warp(source.View(), target.View(), map, outside) ==
             zel::affine::WarpResult::kOutOfMemory) {
    return false;
  }
  target.SetBitDepth(source.ColorMode() == ZelImage::kColor ? 24 : 8);
  if (fresh) destination = std::move(*fresh);
  return true;
}

ZelAffineError Outcome(bool written) {
  return written ? ZelAffineError::kNone : ZelAffineError::kOutOfMemory;
}

}  // namespace

namespace zel::affine {

InverseMap ZoomMap(double factor_x, double factor_y, const ZelPoint& centre) {
  const double ax = 1.0 / factor_x;
  const double ay = 1.0 / factor_y;
  // (x - cX) / fX, with the product cX * (1 / fX) formed once so that x = cX
  // lands on exactly 0.
  return {ax, 0.0, -(centre.X * ax), 0.0, ay, -(centre.Y * ay)};
}

InverseMap ShiftMap(const ZelVector& amount) { return {1.0, 0.0, amount.X, 0.0, 1.0, amount.Y}; }

InverseMap RotateMap(double angle, const ZelPoint& centre) {
  double c = 0.0;
  double s = 0.0;
  CosSin(angle, c, s);
  const double cx = centre.X;
  const double cy = centre.Y;
  return {c, -s, cx - c * cx + s * cy, s, c, cy - s * cx - c * cy};
}

}  // namespace zel::affine

void ZelAffine::Zoom(const ZelImage& source, ZelImage& destination, double factorX, double factorY,
                     const ZelPoint& centre) {
  error_ = ZelAffineError::kNone;
  if (!AllFinite({factorX, factorY, centre.X, centre.Y}) || factorX == 0.0 || factorY == 0.0) {
    return;
  }
  error_ = Outcome(
      Apply(source, destination, zel::affine::ZoomMap(factorX, factorY, centre), Outside::kKeep));
}

void ZelAffine::Shift(const ZelImage& source, ZelImage& destination, const ZelVector& amount) {
  error_ = ZelAffineError::kNone;
  if (!AllFinite({amount.X, amount.Y})) return;
  error_ = Outcome(Apply(source, destination, zel::affine::ShiftMap(amount), Outside::kZero));
}

void ZelAffine::Rotate(const ZelImage& source, ZelImage& destination, double angle,
                       const ZelPoint& centre) {
  error_ = ZelAffineError::kNone;
  if (!AllFinite({angle, centre.X, centre.Y})) return;
  error_ =
      Outcome(Apply(source, destination, zel::affine::RotateMap(angle, centre), Outside::kZero));
}

void ZelAffine::GetLastError(int32_t& code) const { code = static_cast<int32_t>(error_); }
