/// @file
/// The display's copy of the picture it shows.
#pragma once

#include <QImage>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <zel/zel_image.h>
#include <zel/zel_image_view.h>

namespace zel {

/// A picture's pixels as the display keeps them: rows packed, gray or R, G, B,
/// in a buffer shared with the QImages that Image hands out.
class PictureSnapshot {
 public:
  /// Copies the pixels `image` holds now. An image without pixels, or one there
  /// is no memory for, leaves the snapshot empty. The buffer is reused when it
  /// has the size needed and no QImage from Image still holds it (that one
  /// keeps the earlier picture).
  void Take(const ZelImage& image);
  /// The picture's size in pixels; empty when there is none.
  QSize Size() const { return size_; }
  /// The pixels, without a copy; empty when there is no picture.
  ImageView View() const;
  /// The pixels as a QImage sharing the buffer: Format_Grayscale8 or
  /// Format_RGB888. Null without a picture or when a QImage cannot hold it.
  QImage Image() const;

 private:
  std::shared_ptr<uint8_t[]> pixels_;
  std::size_t bytes_ = 0;
  QSize size_;
  int32_t channels_ = 1;
};

}  // namespace zel
