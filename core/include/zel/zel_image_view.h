/// @file
/// BasicImageView: raw 8-bit pixels described by their first byte, the distance
/// between rows, the size and the bytes a pixel, without owning them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zel {

/// A picture of `width` x `height` pixels with `channels` interleaved bytes a
/// pixel (1 for gray, 3 for B, G, R), rows `stride` bytes apart from `data` on.
/// It does not own the pixels. `Byte` is `const uint8_t` for a picture that is
/// only read and `uint8_t` for one that is written; a writable view converts to
/// a read-only one.
template <typename Byte>
struct BasicImageView {
  static_assert(std::is_same_v<std::remove_const_t<Byte>, uint8_t>, "views are of bytes");

  Byte* data = nullptr;       ///< first byte of row 0
  std::ptrdiff_t stride = 0;  ///< bytes from one row to the next
  int32_t width = 0;          ///< pixels a row
  int32_t height = 0;         ///< rows
  int32_t channels = 1;       ///< bytes a pixel

  /// First byte of row `y` (0 is the top row).
  Byte* Row(int64_t y) const { return data + y * stride; }
  /// Bytes of pixels in one row, padding excluded.
  int64_t RowBytes() const { return int64_t{width} * channels; }
  /// True when there is no pixel to read or write.
  bool Empty() const { return data == nullptr || width <= 0 || height <= 0; }

  /// The same pixels, read-only.
  template <typename B = Byte, typename = std::enable_if_t<!std::is_const_v<B>>>
  operator BasicImageView<const B>() const {  // NOLINT: implicit on purpose
    return {data, stride, width, height, channels};
  }
};

/// A view of pixels that are only read.
using ImageView = BasicImageView<const uint8_t>;
/// A view of pixels that are written.
using MutableImageView = BasicImageView<uint8_t>;

}  // namespace zel
