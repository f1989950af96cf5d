// Decodes arbitrary bytes as a BMP file from memory. Whatever decodes to a
// small picture must also encode, and decode again to the very same picture.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <zel/zel_bmp_codec.h>

namespace {

// Pictures up to this many pixels take the round trip. An RLE input of a few
// hundred bytes may decode to a hundred thousand pixels, whose encode and
// second decode would take most of the time; the round trips of large pictures
// are left to the codec's tests.
constexpr int64_t kRoundTripPixels = int64_t{1} << 14;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Kept between inputs so that the start picture is drawn only once.
  static ZelImage image;
  zel::bmp::MemorySource source(data, size);
  if (!zel::bmp::DecodeBmp(source, image).ok()) return 0;
  if (image.Width() <= 0 || image.Height() <= 0 || image.Data() == nullptr) __builtin_trap();
  if (int64_t{image.Width()} * image.Height() > kRoundTripPixels) return 0;

  zel::bmp::MemorySink sink;
  if (!zel::bmp::EncodeBmp(image, sink).ok()) __builtin_trap();
  if (sink.Bytes().size() !=
      zel::bmp::EncodedSize(image.Width(), image.Height(), image.ColorMode())) {
    __builtin_trap();
  }
  static ZelImage again;
  zel::bmp::MemorySource encoded(sink.Bytes().data(), sink.Bytes().size());
  if (!zel::bmp::DecodeBmp(encoded, again).ok()) __builtin_trap();
  if (again.Width() != image.Width() || again.Height() != image.Height() ||
      again.ColorMode() != image.ColorMode() ||
      std::memcmp(again.Data(), image.Data(), image.ByteSize()) != 0) {
    __builtin_trap();
  }
  return 0;
}
