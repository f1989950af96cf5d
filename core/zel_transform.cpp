// The transforms that return a new picture: each checks its arguments, makes
// the destination and hands one inverse map to the affine engine, the same
// maps ZelAffine builds (zel_affine_maps.h) where it has the same call.
#include <zel/zel_transform.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include <zel/zel_affine_engine.h>

#include "zel_affine_maps.h"

namespace zel {

namespace {

using affine::InverseMap;
using affine::Outside;
using affine::Sampler;

Error Invalid(std::string reason) { return {ErrorCode::kInvalidArgument, std::move(reason), {}}; }

// Short enough for the string's own buffer: making it takes no memory.
Error OutOfMemory() { return {ErrorCode::kOutOfMemory, "out of memory", {}}; }

Sampler ToSampler(Interpolation interpolation) {
  switch (interpolation) {
    case Interpolation::kArea:
      return Sampler::kArea;
    case Interpolation::kNearest:
      return Sampler::kNearest;
    case Interpolation::kLinear:
      break;
  }
  return Sampler::kBox;
}

bool IsKnown(Interpolation interpolation) {
  return interpolation == Interpolation::kLinear || interpolation == Interpolation::kArea ||
         interpolation == Interpolation::kNearest;
}

// Empty when the view can be read as a picture, else why not.
std::string ViewProblem(const ImageView& view) {
  if (view.data == nullptr || view.width <= 0 || view.height <= 0) return "the picture is empty";
  if (view.channels != 1 && view.channels != 3) {
    return "a picture has 1 or 3 channels, not " + std::to_string(view.channels);
  }
  if (std::abs(view.stride) < view.RowBytes()) {
    return "rows " + std::to_string(view.stride) + " bytes apart overlap their " +
           std::to_string(view.RowBytes()) + " bytes";
  }
  return {};
}

// Empty when a destination of this size can be made, else the error.
Status CheckSize(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) {
    return Invalid("a size of " + std::to_string(width) + " x " + std::to_string(height) +
                   " pixels");
  }
  if (!ZelImage::IsValidSize(width, height)) {
    return Error{ErrorCode::kTooLarge,
                 std::to_string(width) + " x " + std::to_string(height) +
                     " pixels are more than a picture may hold",
                 {}};
  }
  return {};
}

// A `width` x `height` picture of the source's format written through `map`;
// it starts black, which is what pixels the map does not reach keep.
Result<ZelImage> Apply(ImageView source, int32_t width, int32_t height, const InverseMap& map,
                       Outside outside, Sampler sampler) {
  if (Status valid = CheckSize(width, height); !valid) return valid.error();
  ZelImage destination = ZelImage::Empty();
  destination.Reset(width, height, source.channels == 3 ? ZelImage::kColor : ZelImage::kGray);
  if (outside == Outside::kKeep) destination.Fill(0);
  // An offset beyond the range of a double (finite arguments can reach it
  // with a centre or a shift near that range) puts every source position
  // far off the picture: every pixel stays 0.
  if (!AllFinite({map.X0, map.Y0})) {
    destination.Fill(0);
    return destination;
  }
  switch (affine::Warp(source, destination.View(), map, outside, sampler)) {
    case affine::WarpResult::kWritten:
      return destination;
    case affine::WarpResult::kOutOfMemory:
      return OutOfMemory();
    case affine::WarpResult::kRefused:
      break;
  }
  return Invalid("the map turns or shears by more than the engine takes (2^20)");
}

// Runs `make`, which checks the source first; memory running out on the way
// (an error's words, the destination) comes back as kOutOfMemory.
template <typename Make>
Result<ZelImage> Guarded(ImageView source, Make make) {
  try {
    if (std::string problem = ViewProblem(source); !problem.empty()) {
      return Invalid(std::move(problem));
    }
    return make();
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
}

}  // namespace

Result<ZelImage> Resize(ImageView image, int32_t width, int32_t height,
                        Interpolation interpolation) {
  return Guarded(image, [&]() -> Result<ZelImage> {
    if (!IsKnown(interpolation)) return Invalid("an unknown interpolation");
    if (Status valid = CheckSize(width, height); !valid) return valid.error();
    // FitMap's map, whose pixels the area and nearest samplers work out in integers.
    return Apply(image, width, height, affine::FitMap(image.width, image.height, width, height),
                 Outside::kZero, ToSampler(interpolation));
  });
}

Result<ZelImage> Rotate(ImageView image, double angle) {
  return Rotate(image, angle, image.width, image.height);
}

Result<ZelImage> Rotate(ImageView image, double angle, int32_t width, int32_t height) {
  return Guarded(image, [&]() -> Result<ZelImage> {
    if (!std::isfinite(angle)) return Invalid("the angle is not a finite number");
    // ZelAffine's rotation about the destination's centre, its positions then
    // moved by the step from that centre to the source's: the source's centre
    // lands on the destination's (the very map of ZelAffine when the sizes agree).
    const ZelPoint from{(image.width - 1) / 2.0, (image.height - 1) / 2.0};
    const ZelPoint to{(width - 1) / 2.0, (height - 1) / 2.0};
    InverseMap map = affine::RotateMap(angle, to);
    map.X0 += from.X - to.X;
    map.Y0 += from.Y - to.Y;
    return Apply(image, width, height, map, Outside::kZero, Sampler::kBox);
  });
}

Result<ZelImage> Warp(ImageView image, const Affine& map, int32_t width, int32_t height,
                      Interpolation interpolation) {
  return Guarded(image, [&]() -> Result<ZelImage> {
    if (!IsKnown(interpolation)) return Invalid("an unknown interpolation");
    if (!AllFinite({map.XX, map.XY, map.X0, map.YX, map.YY, map.Y0})) {
      return Invalid("the map has an entry that is not a finite number");
    }
    // The inverse of the forward map: the source position of a destination pixel.
    const double determinant = map.XX * map.YY - map.XY * map.YX;
    const double xx = map.YY / determinant;
    const double xy = -map.XY / determinant;
    const double yx = -map.YX / determinant;
    const double yy = map.XX / determinant;
    if (determinant == 0.0 || !AllFinite({xx, xy, yx, yy})) {
      return Invalid("the map cannot be inverted: it folds the picture onto a line or a point");
    }
    const InverseMap inverse{xx, xy, -(xx * map.X0 + xy * map.Y0),
                             yx, yy, -(yx * map.X0 + yy * map.Y0)};
    return Apply(image, width, height, inverse, Outside::kZero, ToSampler(interpolation));
  });
}

Result<ZelImage> Zoom(ImageView image, double factor_x, double factor_y, const ZelPoint& centre) {
  return Guarded(image, [&]() -> Result<ZelImage> {
    if (!AllFinite({factor_x, factor_y, centre.X, centre.Y}) || factor_x == 0.0 ||
        factor_y == 0.0) {
      return Invalid("a zoom factor of 0, or an argument that is not a finite number");
    }
    const InverseMap map = affine::ZoomMap(factor_x, factor_y, centre);
    if (!AllFinite({map.XX, map.YY})) return Invalid("a zoom factor too small to invert");
    return Apply(image, image.width, image.height, map, Outside::kKeep, Sampler::kBox);
  });
}

Result<ZelImage> Shift(ImageView image, const ZelVector& amount) {
  return Guarded(image, [&]() -> Result<ZelImage> {
    if (!AllFinite({amount.X, amount.Y})) return Invalid("the shift is not a finite number");
    return Apply(image, image.width, image.height, affine::ShiftMap(amount), Outside::kZero,
                 Sampler::kBox);
  });
}

Result<ZelImage> Resize(const ZelImage& image, int32_t width, int32_t height,
                        Interpolation interpolation) {
  return Resize(image.View(), width, height, interpolation);
}

Result<ZelImage> Rotate(const ZelImage& image, double angle) { return Rotate(image.View(), angle); }

Result<ZelImage> Rotate(const ZelImage& image, double angle, int32_t width, int32_t height) {
  return Rotate(image.View(), angle, width, height);
}

Result<ZelImage> Warp(const ZelImage& image, const Affine& map, int32_t width, int32_t height,
                      Interpolation interpolation) {
  return Warp(image.View(), map, width, height, interpolation);
}

Result<ZelImage> Zoom(const ZelImage& image, double factor_x, double factor_y,
                      const ZelPoint& centre) {
  return Zoom(image.View(), factor_x, factor_y, centre);
}

Result<ZelImage> Shift(const ZelImage& image, const ZelVector& amount) {
  return Shift(image.View(), amount);
}

}  // namespace zel
