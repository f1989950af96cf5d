/// @file
/// ResampleView: the part of a zoomed and panned view of a picture that is on
/// screen, made by the affine engine's nearest and area samplers. What a viewer
/// needs to draw any rectangle of a view at any zoom without scaling the whole
/// picture.
#pragma once

#include <cstdint>

#include <zel/zel_image_view.h>

namespace zel {

/// One axis of a view. View index i samples the source around position
/// scale * i + offset, in the affine engine's pixel convention (source pixel k
/// is centred on position k), with a footprint of `scale` source pixels.
struct ViewAxis {
  double scale = 1.0;   ///< source pixels a view pixel, > 0
  double offset = 0.0;  ///< source position of view index 0
  /// When > 0, the whole view along this axis has this many indices and covers
  /// the whole source exactly: scale and offset are then taken as FitAxis
  /// makes them, and positions and footprints are worked out in integers, so
  /// any part of the view has the bytes of the whole view.
  int32_t fit_length = 0;
  int32_t first = 0;  ///< the view index of the destination's first pixel
};

/// The view that fits a whole source of `source_length` pixels onto
/// `view_length` pixels (both > 0): scale = source_length / view_length,
/// offset = scale / 2 - 1/2, fit_length = view_length.
ViewAxis FitAxis(int32_t source_length, int32_t view_length);

/// How the view makes a pixel.
enum class ViewSampler {
  kNearest,  ///< the source pixel that holds the position: crisp blocks when enlarged
  kArea,     ///< the mean over the pixel's footprint: smooth reductions
};

/// Writes every pixel of `destination` from `source`: destination pixel (i, j)
/// is view index (x.first + i, y.first + j). Both views have as many channels
/// (1 or 3) and do not share pixels. A footprint reaching past the source's ends
/// folds into its end pixels, and a position outside takes the nearest end
/// pixel, so that the edge of a view is never left unwritten. The bytes are
/// those of the engine's nearest and area samplers for the same map (area means
/// in single precision, rounded to nearest; footprints of more than 256 pixels
/// an axis summed in double precision), and do not depend on how many threads
/// the core's pool lends. A part reaching beyond a fitted axis's fit_length
/// indices is sampled through its scale and offset instead. Nothing is written
/// when a view is empty, the channels differ, or an axis's scale is not finite
/// and positive or its offset not finite.
void ResampleView(ImageView source, MutableImageView destination, const ViewAxis& x,
                  const ViewAxis& y, ViewSampler sampler);

}  // namespace zel
