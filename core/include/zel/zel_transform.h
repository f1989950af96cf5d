/// @file
/// zel::Resize, zel::Rotate, zel::Warp: transforms that return a new picture.
///
/// They use the same engine, pixel convention and samplers as ZelAffine
/// (see zel_affine.h): (0, 0) is the centre of the top-left pixel, x grows to
/// the right and y downwards. Pixels whose source position falls outside the
/// source are 0. The source is never changed; errors come back in the Result,
/// never as an exception: kInvalidArgument for an empty source, a size of 0 or
/// less, a number that is not finite or a map that cannot be inverted;
/// kTooLarge for a destination of more than ZelImage::kMaxPixels pixels;
/// kOutOfMemory when the destination or the engine's working memory cannot be had.
#pragma once

#include <cstdint>

#include <zel/zel_geometry.h>
#include <zel/zel_image.h>
#include <zel/zel_image_view.h>
#include <zel/zel_result.h>

namespace zel {

/// How a destination pixel is made from the source.
enum class Interpolation : int32_t {
  /// Bilinear interpolation between the four nearest pixels where the picture
  /// grows; where it shrinks, the mean over a box of 1/factor pixels an axis,
  /// so a reduction does not alias. In 12-bit fixed point, as ZelAffine.
  kLinear = 0,
  /// The mean over each destination pixel's footprint in the source, exactly
  /// (single precision, rounded to nearest): the reduction photographers expect.
  /// Where the picture grows a footprint is smaller than a pixel: it takes the
  /// source pixel it lies in, or a blend of the two or four it straddles, as
  /// cv::INTER_AREA does.
  kArea = 1,
  /// The source pixel whose square holds the position: no new gray values.
  kNearest = 2,
};

/// A forward affine map from source to destination coordinates:
///   x' = XX * x + XY * y + X0,   y' = YX * x + YY * y + Y0,
/// the convention of cv::warpAffine's 2 x 3 matrix [XX XY X0; YX YY Y0].
struct Affine {
  double XX = 1.0;  ///< destination x per source x
  double XY = 0.0;  ///< destination x per source y
  double X0 = 0.0;  ///< destination x of the source's (0, 0)
  double YX = 0.0;  ///< destination y per source x
  double YY = 1.0;  ///< destination y per source y
  double Y0 = 0.0;  ///< destination y of the source's (0, 0)
};

/// The picture scaled to `width` x `height` pixels, each destination pixel
/// covering its share of the whole source (the two need not have the same
/// aspect ratio). Same format (gray or colour) as the source.
///
///     ZelImage half = zel::Resize(image, image.Width() / 2, image.Height() / 2,
///                                 zel::Interpolation::kArea).value();
Result<ZelImage> Resize(const ZelImage& image, int32_t width, int32_t height,
                        Interpolation interpolation = Interpolation::kLinear);

/// The picture turned by `angle` degrees counter-clockwise on the screen about
/// its centre ((Width - 1) / 2, (Height - 1) / 2), in a picture of the same size.
///
///     ZelImage turned = zel::Rotate(image, 30).value();
Result<ZelImage> Rotate(const ZelImage& image, double angle);

/// The picture turned by `angle` degrees counter-clockwise about its centre,
/// in a picture of `width` x `height` pixels whose centre the source's centre
/// lands on (a size that holds the whole turned picture crops nothing).
///
///     ZelImage turned = zel::Rotate(image, 90, image.Height(), image.Width()).value();
Result<ZelImage> Rotate(const ZelImage& image, double angle, int32_t width, int32_t height);

/// The picture mapped through `map` (source to destination) into a picture of
/// `width` x `height` pixels. A map that cannot be inverted is refused
/// (kInvalidArgument). kNearest takes the nearest pixel with any map; kLinear
/// and kArea sample as described above on maps that only scale and shift, and
/// interpolate bilinearly on maps that turn or shear.
///
///     zel::Affine shear{1, 0.2, 0, 0, 1, 0};
///     ZelImage sheared = zel::Warp(image, shear, image.Width() + 100, image.Height()).value();
Result<ZelImage> Warp(const ZelImage& image, const Affine& map, int32_t width, int32_t height,
                      Interpolation interpolation = Interpolation::kLinear);

/// ZelAffine::Zoom into a new picture of the source's size: the same bytes as
/// a Zoom into a fresh destination (pixels it does not reach are 0).
///
///     ZelImage twice = zel::Zoom(image, 2, 2, {-255.5, -239.5}).value();
Result<ZelImage> Zoom(const ZelImage& image, double factor_x, double factor_y,
                      const ZelPoint& centre);

/// ZelAffine::Shift into a new picture of the source's size: pixel (x, y)
/// shows the source's (x + amount.X, y + amount.Y), 0 outside.
///
///     ZelImage moved = zel::Shift(image, {10, -5}).value();
Result<ZelImage> Shift(const ZelImage& image, const ZelVector& amount);

/// The calls above on pixels held elsewhere (a NumPy array, a camera buffer):
/// `image` is read in place, rows `Stride()` bytes apart, 1 or 3 channels
/// (B, G, R), and is not kept after the call. Same results, byte for byte.
///
///     zel::ImageView pixels{buffer, stride, width, height, 1};
///     ZelImage half = zel::Resize(pixels, width / 2, height / 2).value();
Result<ZelImage> Resize(ImageView image, int32_t width, int32_t height,
                        Interpolation interpolation = Interpolation::kLinear);
/// Rotate of a view; see Rotate above.
Result<ZelImage> Rotate(ImageView image, double angle);
/// Rotate of a view into a picture of the given size; see Rotate above.
Result<ZelImage> Rotate(ImageView image, double angle, int32_t width, int32_t height);
/// Warp of a view; see Warp above.
Result<ZelImage> Warp(ImageView image, const Affine& map, int32_t width, int32_t height,
                      Interpolation interpolation = Interpolation::kLinear);
/// Zoom of a view; see Zoom above.
Result<ZelImage> Zoom(ImageView image, double factor_x, double factor_y, const ZelPoint& centre);
/// Shift of a view; see Shift above.
Result<ZelImage> Shift(ImageView image, const ZelVector& amount);

}  // namespace zel
