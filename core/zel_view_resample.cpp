// A part of a view through the affine engine: the view's axes become an
// axis-aligned inverse map that starts at the part, positions outside clamp.
#include <zel/zel_view_resample.h>

#include <cmath>

#include <zel/zel_affine_engine.h>

#include "zel_affine_paths.h"

namespace zel {

namespace {

bool Usable(const ViewAxis& axis) {
  return std::isfinite(axis.scale) && std::isfinite(axis.offset) && axis.scale > 0.0;
}

// The map's scale and offset along one axis, and the fitted view the part
// belongs to when it lies within one.
struct MapAxis {
  double scale = 1.0;
  double origin = 0.0;  // source position of the destination's first pixel
  affine::FitPart fit;
};

MapAxis ToMap(const ViewAxis& axis, int32_t source_length, int32_t length) {
  if (axis.fit_length > 0 && axis.first >= 0 &&
      int64_t{axis.first} + length <= int64_t{axis.fit_length}) {
    const ViewAxis fit = FitAxis(source_length, axis.fit_length);
    return {fit.scale, fit.scale * axis.first + fit.offset, {axis.fit_length, axis.first}};
  }
  return {axis.scale, axis.scale * axis.first + axis.offset, {}};
}

}  // namespace

ViewAxis FitAxis(int32_t source_length, int32_t view_length) {
  ViewAxis axis;
  axis.scale = static_cast<double>(source_length) / view_length;
  axis.offset = 0.5 * axis.scale - 0.5;
  axis.fit_length = view_length;
  return axis;
}

void ResampleView(ImageView source, MutableImageView destination, const ViewAxis& x,
                  const ViewAxis& y, ViewSampler sampler) {
  if (source.Empty() || destination.Empty() || !Usable(x) || !Usable(y)) return;
  const MapAxis across = ToMap(x, source.width, destination.width);
  const MapAxis down = ToMap(y, source.height, destination.height);
  const affine::Frame frame{source, destination, affine::Outside::kClamp, across.fit, down.fit};
  const affine::InverseMap map{across.scale, 0.0, across.origin, 0.0, down.scale, down.origin};
  affine::WarpFrame(
      frame, map,
      sampler == ViewSampler::kArea ? affine::Sampler::kArea : affine::Sampler::kNearest);
}

}  // namespace zel
