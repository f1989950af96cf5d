/// @file
/// ZelImage: one picture in memory, gray or colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <zel/zel_image_view.h>
#include <zel/zel_result.h>

/// Pixels are stored top-down, row by row, `Stride()` bytes apart: one byte a
/// pixel for gray (ColorMode 0), three bytes (B, G, R) for colour (ColorMode 1).
/// Pixel (0, 0) is the top-left one. `BitDepth` and `ColorMode` describe the
/// picture as the last loaded file declared it (a 1-bit file reads BitDepth 1)
/// while the stored samples are always 8 bits.
class ZelImage {
 public:
  static constexpr int32_t kDefaultWidth = 512;   ///< width of a new image
  static constexpr int32_t kDefaultHeight = 480;  ///< height of a new image
  /// Largest picture an image accepts, in pixels.
  static constexpr int64_t kMaxPixels = int64_t{1} << 28;

  /// The values of ColorMode.
  enum ColorModes : int32_t {
    kGray = 0,   ///< one byte a pixel
    kColor = 1,  ///< three bytes a pixel: B, G, R
  };

  /// A 512 x 480 8-bit gray image holding the test chart (as TestChart()).
  ZelImage();
  /// An empty image: 0 x 0, no picture.
  ///
  ///     ZelImage image = ZelImage::Empty();  // image.Data() == nullptr
  static ZelImage Empty();
  /// A 512 x 480 8-bit gray image holding the test chart.
  ///
  ///     ZelImage chart = ZelImage::TestChart();
  static ZelImage TestChart();
  /// A `width` x `height` picture, gray (kGray) or colour (kColor), every byte
  /// `value`; kInvalidArgument for a size of 0 or less or another mode, kTooLarge
  /// past kMaxPixels, kOutOfMemory when the memory cannot be had.
  ///
  ///     ZelImage canvas = ZelImage::Blank(640, 480).value();
  static zel::Result<ZelImage> Blank(int32_t width, int32_t height, int32_t color_mode = kGray,
                                     uint8_t value = 0);
  /// A copy of `other`'s picture, size and format.
  ZelImage(const ZelImage& other);
  /// Takes a copy of `other`'s picture, size and format.
  ZelImage& operator=(const ZelImage& other);
  /// A moved-from image is empty (0 x 0) until it is assigned or Reset.
  ZelImage(ZelImage&& other) noexcept;
  /// Takes `other`'s picture; `other` is left empty.
  ZelImage& operator=(ZelImage&& other) noexcept;
  ~ZelImage();
  /// Exchanges the pictures of the two images.
  void swap(ZelImage& other) noexcept;

  /// Pixels a row.
  int32_t Width() const { return width_; }
  /// Keeps the overlapping left part and fills new columns with 0; a width of 0
  /// or less, or one that makes the picture too large, is refused.
  void SetWidth(int32_t width);
  /// Rows.
  int32_t Height() const { return height_; }
  /// Keeps the overlapping top part and fills new rows with 0; refused like SetWidth.
  void SetHeight(int32_t height);
  /// Bits a pixel of the picture as last loaded or set.
  int32_t BitDepth() const { return bit_depth_; }
  /// Records the depth (1, 2, 4, 8, 16, 24 or 32); the stored samples do not change.
  void SetBitDepth(int32_t bit_depth);
  /// kGray or kColor.
  int32_t ColorMode() const { return color_mode_; }
  /// 0 converts a colour picture to gray (0.299 R + 0.587 G + 0.114 B, rounded);
  /// 1 turns a gray picture into colour with equal B, G and R. Other values are refused.
  void SetColorMode(int32_t color_mode);

  /// Gives `destination` this image's picture, size and format; an empty
  /// (moved-from) image leaves it empty too.
  void CopyTo(ZelImage& destination) const;

  /// Bytes a pixel: 1 for gray, 3 for colour.
  int32_t Channels() const { return color_mode_ == kColor ? 3 : 1; }
  /// Bytes from one row to the next.
  std::ptrdiff_t Stride() const { return stride_; }
  /// First byte of row `y` (0 is the top row), read-only.
  const uint8_t* Row(int32_t y) const { return pixels_.get() + y * stride_; }
  /// First byte of row `y` (0 is the top row).
  uint8_t* Row(int32_t y) { return pixels_.get() + y * stride_; }
  /// First byte of the picture, read-only; null for an empty image.
  const uint8_t* Data() const { return pixels_.get(); }
  /// First byte of the picture; null for an empty image.
  uint8_t* Data() { return pixels_.get(); }
  /// Bytes of the picture: Stride() x Height().
  std::size_t ByteSize() const { return static_cast<std::size_t>(stride_) * height_; }
  /// The picture as a read-only view; empty (no data) for an empty image.
  zel::ImageView View() const { return {pixels_.get(), stride_, width_, height_, Channels()}; }
  /// The picture as a writable view, valid until the image is resized or reset.
  zel::MutableImageView View() { return {pixels_.get(), stride_, width_, height_, Channels()}; }

  /// True when a picture of width x height pixels may be held.
  static bool IsValidSize(int64_t width, int64_t height);

  /// Replaces the picture with one of the given size and colour mode whose
  /// pixels are left uninitialised (the caller writes every row), and sets
  /// BitDepth to 8 for gray or 24 for colour. Reuses the buffer when it is large
  /// enough. Returns false, keeping the old picture, when the size is not valid.
  bool Reset(int32_t width, int32_t height, int32_t color_mode);

  /// Fills every pixel with `value`.
  void Fill(uint8_t value);

  /// Draws the test chart: a diagonal gray ramp under a grid, with a marker that
  /// shows which way is up and left.
  void DrawTestChart();

 private:
  struct EmptyTag {};
  explicit ZelImage(EmptyTag) {}
  void Resize(int32_t width, int32_t height);

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t bit_depth_ = 8;
  int32_t color_mode_ = kGray;
  std::ptrdiff_t stride_ = 0;
  std::size_t capacity_ = 0;
  std::unique_ptr<uint8_t[]> pixels_;
};
