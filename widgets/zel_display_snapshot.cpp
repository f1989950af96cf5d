#include <zel/zel_display_snapshot.h>

#include <QtGlobal>
#include <cstring>
#include <new>

namespace zel {

void PictureSnapshot::Take(const ZelImage& image) {
  const int width = image.Width();
  const int height = image.Height();
  if (width <= 0 || height <= 0 || image.Data() == nullptr) {
    pixels_.reset();
    bytes_ = 0;
    size_ = QSize();
    return;
  }
  const int32_t channels = image.Channels();
  const std::size_t row_bytes = static_cast<std::size_t>(width) * channels;
  const std::size_t bytes = row_bytes * static_cast<std::size_t>(height);
  // Reuse the buffer unless a QImage from Image still holds it: that copy
  // keeps the earlier picture.
  if (pixels_ == nullptr || pixels_.use_count() != 1 || bytes_ != bytes) {
    pixels_.reset();
    try {
      // Aligned to a cache line: copies into it run at the same speed
      // wherever the allocator puts it.
      constexpr std::align_val_t kAlign{64};
      pixels_ = std::shared_ptr<uint8_t[]>(static_cast<uint8_t*>(::operator new[](bytes, kAlign)),
                                           [](uint8_t* p) { ::operator delete[](p, kAlign); });
    } catch (const std::bad_alloc&) {
      qWarning("ZelDisplayEx: no memory for a %d x %d picture", width, height);
    }
  }
  if (pixels_ == nullptr) {
    bytes_ = 0;
    size_ = QSize();
    return;
  }
  bytes_ = bytes;
  size_ = QSize(width, height);
  channels_ = channels;
  uint8_t* out = pixels_.get();
  // Packed gray rows take one copy, whatever the shape.
  const bool packed = channels == 1 && image.Stride() == static_cast<std::ptrdiff_t>(row_bytes);
  if (packed) std::memcpy(out, image.Data(), bytes);
  for (int y = 0; !packed && y < height; ++y, out += row_bytes) {
    const uint8_t* in = image.Row(y);
    if (channels == 1) {
      std::memcpy(out, in, row_bytes);
      continue;
    }
    // B, G, R in the image; R, G, B in the snapshot.
    for (int x = 0; x < width; ++x) {
      out[3 * x] = in[3 * x + 2];
      out[3 * x + 1] = in[3 * x + 1];
      out[3 * x + 2] = in[3 * x];
    }
  }
}

ImageView PictureSnapshot::View() const {
  if (pixels_ == nullptr) return {};
  return ImageView{pixels_.get(), static_cast<std::ptrdiff_t>(size_.width()) * channels_,
                   size_.width(), size_.height(), channels_};
}

QImage PictureSnapshot::Image() const {
  if (pixels_ == nullptr) return {};
  const QImage::Format format = channels_ == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8;
  // The QImage shares the snapshot and keeps it alive until its last copy goes.
  auto keep = std::make_unique<std::shared_ptr<const uint8_t[]>>(pixels_);
  QImage image(
      pixels_.get(), size_.width(), size_.height(),
      static_cast<qsizetype>(size_.width()) * channels_, format,
      [](void* info) { delete static_cast<std::shared_ptr<const uint8_t[]>*>(info); }, keep.get());
  if (!image.isNull()) (void)keep.release();
  return image;
}

}  // namespace zel
