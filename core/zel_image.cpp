/*
 * Keeps a picture of 8-bit samples in one owned buffer, one byte a pixel in grey and three in
 * colour, with rows packed end to end. Reset sizes the buffer and sets the geometry but leaves the
 * pixels unset, so each caller here writes the whole picture straight after it. Resizing and
 * colour conversion build a second picture and swap it in, so the old pixels stay readable until
 * the new ones are complete.
 */
#include <zel/zel_image.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

bool IsKnownBitDepth(int32_t bit_depth) {
  switch (bit_depth) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      return true;
    default:
      return false;
  }
}

}  // namespace

ZelImage::ZelImage() {
  Reset(kDefaultWidth, kDefaultHeight, kGray);
  DrawTestChart();
}

ZelImage ZelImage::Empty() { return ZelImage(EmptyTag{}); }

ZelImage ZelImage::TestChart() { return ZelImage(); }

zel::Result<ZelImage> ZelImage::Blank(int32_t width, int32_t height, int32_t color_mode,
                                      uint8_t value) {
  if (width <= 0 || height <= 0 || (color_mode != kGray && color_mode != kColor)) {
    return zel::Error{zel::ErrorCode::kInvalidArgument,
                      "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels in colour mode " + std::to_string(color_mode) +
                          " cannot be made",
                      {}};
  }
  // Signs and mode were checked above, so only the pixel count can fail here and kTooLarge is
  // exact.
  if (!IsValidSize(width, height)) {
    return zel::Error{zel::ErrorCode::kTooLarge,
                      std::to_string(width) + " x " + std::to_string(height) +
                          " pixels are more than a picture may hold",
                      {}};
  }
  try {
    // The tag constructor draws no test chart, which the default one would.
    ZelImage image(EmptyTag{});
    image.Reset(width, height, color_mode);
    image.Fill(value);
    return image;
  } catch (const std::bad_alloc&) {
    // A reason short enough to need no memory of its own.
    return zel::Error{zel::ErrorCode::kOutOfMemory, "out of memory", {}};
  }
}

ZelImage::ZelImage(const ZelImage& other) : ZelImage(EmptyTag{}) { other.CopyTo(*this); }

ZelImage& ZelImage::operator=(const ZelImage& other) {
  if (this != &other) other.CopyTo(*this);
  return *this;
}

ZelImage::ZelImage(ZelImage&& other) noexcept { swap(other); }

// Going through a temporary leaves the source empty and frees the old pixels on return; moving a
// picture onto itself hands its pixels back through the temporary.
ZelImage& ZelImage::operator=(ZelImage&& other) noexcept {
  ZelImage taken(EmptyTag{});
  taken.swap(other);
  swap(taken);
  return *this;
}

void ZelImage::swap(ZelImage& other) noexcept {
  std::swap(width_, other.width_);
  std::swap(height_, other.height_);
  std::swap(bit_depth_, other.bit_depth_);
  std::swap(color_mode_, other.color_mode_);
  std::swap(stride_, other.stride_);
  std::swap(capacity_, other.capacity_);
  std::swap(pixels_, other.pixels_);
}

ZelImage::~ZelImage() = default;

bool ZelImage::IsValidSize(int64_t width, int64_t height) {
  // Each side is bounded before the product is formed, so the multiplication never sees a factor
  // above kMaxPixels.
  return width > 0 && height > 0 && width <= kMaxPixels && height <= kMaxPixels &&
         width * height <= kMaxPixels;
}

// Returns false and changes nothing when the size or mode is refused.
bool ZelImage::Reset(int32_t width, int32_t height, int32_t color_mode) {
  if (!IsValidSize(width, height) || (color_mode != kGray && color_mode != kColor)) {
    return false;
  }
  const int32_t channels = color_mode == kColor ? 3 : 1;
  const std::size_t bytes = static_cast<std::size_t>(width) * height * channels;
  // The buffer only grows: going from 100 x 100 grey (10000 bytes) to 50 x 50 colour (7500) reuses
  // it, so capacity_ may exceed the picture's size.
  if (bytes > capacity_) {
    // Allocates before any field changes, so a bad_alloc leaves the old picture whole.
    pixels_ = std::make_unique_for_overwrite<uint8_t[]>(bytes);
    capacity_ = bytes;
  }
  width_ = width;
  height_ = height;
  color_mode_ = color_mode;
  bit_depth_ = color_mode == kColor ? 24 : 8;
  stride_ = static_cast<std::ptrdiff_t>(width) * channels;
  return true;
}

void ZelImage::Fill(uint8_t value) {
  if (pixels_) std::memset(pixels_.get(), value, ByteSize());
}

void ZelImage::Resize(int32_t width, int32_t height) {
  if (!IsValidSize(width, height) || (width == width_ && height == height_)) return;
  ZelImage resized(EmptyTag{});
  resized.Reset(width, height, color_mode_);
  // Clears what the old picture does not cover: from 4 x 4 grey to 6 x 2, two rows of 4 bytes are
  // copied and columns 4 and 5 stay 0.
  resized.Fill(0);
  const std::size_t row_bytes = static_cast<std::size_t>(std::min(width, width_)) * Channels();
  const int32_t rows = std::min(height, height_);
  for (int32_t y = 0; y < rows; ++y) std::memcpy(resized.Row(y), Row(y), row_bytes);
  // Reset chose 8 or 24 from the mode; the depth set earlier is put back.
  resized.bit_depth_ = bit_depth_;
  swap(resized);
}

void ZelImage::SetWidth(int32_t width) { Resize(width, height_); }

void ZelImage::SetHeight(int32_t height) { Resize(width_, height); }

// Records the depth only; buffer, stride and mode stay as they are, and an unlisted depth is
// ignored.
void ZelImage::SetBitDepth(int32_t bit_depth) {
  if (IsKnownBitDepth(bit_depth)) bit_depth_ = bit_depth;
}

void ZelImage::SetColorMode(int32_t color_mode) {
  if (color_mode == color_mode_ || (color_mode != kGray && color_mode != kColor)) return;
  ZelImage converted(EmptyTag{});
  converted.Reset(width_, height_, color_mode);
  for (int32_t y = 0; y < height_; ++y) {
    const uint8_t* in = Row(y);
    uint8_t* out = converted.Row(y);
    if (color_mode == kGray) {
      // Rec. 601 luma in 16-bit fixed point; the weights add up to 65536 so
      // white stays 255, and 32768 rounds to nearest.
      for (int32_t x = 0; x < width_; ++x, in += 3) {
        // The weights place blue first and red last in a pixel. Pure red (0, 0, 255) gives (255 *
        // 19595 + 32768) >> 16 = 76.
        out[x] =
            static_cast<uint8_t>((in[0] * 7471u + in[1] * 38470u + in[2] * 19595u + 32768u) >> 16);
      }
    } else {
      // Equal channels convert back to exactly the same grey, since the weights add up to 65536.
      for (int32_t x = 0; x < width_; ++x, out += 3) out[0] = out[1] = out[2] = in[x];
    }
  }
  converted.bit_depth_ = bit_depth_;
  swap(converted);
}

void ZelImage::CopyTo(ZelImage& destination) const {
  if (&destination == this) return;
  if (pixels_ == nullptr) {
    // An empty (moved-from) image copies as an empty one; Reset refuses 0 x 0.
    ZelImage empty(EmptyTag{});
    // The destination's old buffer goes to the local picture and is freed with it.
    destination.swap(empty);
    destination.bit_depth_ = bit_depth_;
    destination.color_mode_ = color_mode_;
    return;
  }
  destination.Reset(width_, height_, color_mode_);
  // One copy takes all rows, because Reset gave both pictures the same packed stride.
  std::memcpy(destination.pixels_.get(), pixels_.get(), ByteSize());
  destination.bit_depth_ = bit_depth_;
}

void ZelImage::DrawTestChart() {
  const int32_t channels = Channels();
  // The largest x + y, so the bottom right corner reaches 255: 100 x 50 gives 148. The floor of 1
  // avoids dividing by zero for a single pixel.
  const int64_t span = std::max<int64_t>(1, int64_t{width_} + height_ - 2);
  // Diagonal ramp, dark at the top left: one tone for each x + y.
  std::vector<uint8_t> ramp(static_cast<size_t>(int64_t{width_} + height_));
  // The ramp's last entry lies one past the largest x + y, so no pixel reads it, even where its
  // value wraps beyond 255.
  for (size_t t = 0; t < ramp.size(); ++t) {
    ramp[t] = static_cast<uint8_t>(static_cast<int64_t>(t) * 255 / span);
  }
  // Grid lines every 32 pixels (1), heavier every 128 (2), drawn in the
  // contrasting tone so they show on the whole ramp.
  const auto line = [](int32_t at) -> uint8_t { return at % 128 == 0 ? 2 : at % 32 == 0 ? 1 : 0; };
  std::vector<uint8_t> columns(static_cast<size_t>(width_));
  for (int32_t x = 0; x < width_; ++x) columns[static_cast<size_t>(x)] = line(x);
  std::vector<uint8_t> tones(static_cast<size_t>(width_));
  for (int32_t y = 0; y < height_; ++y) {
    const uint8_t across = line(y);
    for (int32_t x = 0; x < width_; ++x) {
      const uint8_t value = ramp[static_cast<size_t>(x) + static_cast<size_t>(y)];
      // Where lines cross, the heavier kind wins.
      const uint8_t kind = std::max(across, columns[static_cast<size_t>(x)]);
      // On tone 100 a light line is 192 and a heavy one 255; on tone 200 they are 64 and 0.
      const uint8_t onLine = value < 128 ? (kind == 2 ? 255 : 192) : (kind == 2 ? 0 : 64);
      tones[static_cast<size_t>(x)] = kind != 0 ? onLine : value;
    }
    // A white "L" near the top-left corner shows the orientation: its stem
    // spans x 40-51 on y 40-111, its foot x 40-87 on y 100-111.
    if (y >= 40 && y < 112) {
      // Clamped to the width, so a narrow picture cuts the letter short; at 40 columns or fewer
      // the loop does not run.
      const int32_t end = std::min(width_, y >= 100 ? 88 : 52);
      for (int32_t x = 40; x < end; ++x) tones[static_cast<size_t>(x)] = 255;
    }
    uint8_t* const row = Row(y);
    if (channels == 1) {
      std::memcpy(row, tones.data(), tones.size());
    } else {
      for (int32_t x = 0; x < width_; ++x) {
        for (int32_t c = 0; c < channels; ++c) {
          row[x * channels + c] = tones[static_cast<size_t>(x)];
        }
      }
    }
  }
}
