/// @file
/// The display's sampler: the visible part of a view of a picture, scaled along
/// each axis, written pixel for pixel. Its tables and buffers follow the part
/// drawn (and the footprint of one of its pixels), never the picture's length.
#pragma once

#include <cstdint>

#include <zel/zel_image_view.h>

namespace zel {

/// One axis of a view. View index i samples the source around position
/// scale * i + offset, in the pixel convention of the affine engine (source
/// pixel k is centred on position k), with a footprint of |scale| source pixels.
struct ViewAxis {
  double scale = 1.0;   ///< source pixels per view pixel, > 0
  double offset = 0.0;  ///< source position of view index 0
  /// When > 0, the whole view along this axis has this many indices and covers
  /// the whole source exactly (scale = source / fit_length, offset =
  /// scale / 2 - 1/2): positions and footprints are then worked out in integers.
  int32_t fit_length = 0;
  int32_t first = 0;  ///< the view index of the destination's first pixel
};

/// The view that fits a whole source of `source_length` pixels onto
/// `view_length` pixels.
ViewAxis FitAxis(int32_t source_length, int32_t view_length);

/// How the view makes a pixel.
enum class ViewSampler {
  kNearest,  ///< the source pixel that holds the position: crisp blocks when enlarged
  kArea,     ///< the mean over the pixel's footprint, in single precision: reductions
};

/// Writes every pixel of `destination` (pixel (i, j) is view index (x.first + i,
/// y.first + j)) from `source`, which has as many channels (1 or 3). A
/// footprint reaching past the source's ends folds into its end pixels; a
/// position outside takes the nearest end pixel. The results are those of the
/// affine engine's kNearest and kArea for the same map, bit for bit, except that
/// footprints longer than 256 pixels are summed in double precision (a float sum
/// of so many small parts drifts); they do not depend on how many threads the
/// shared pool lends. Nothing is written when a
/// view is empty or an axis is not finite and positive.
void SampleView(ImageView source, MutableImageView destination, const ViewAxis& x,
                const ViewAxis& y, ViewSampler sampler);

}  // namespace zel
