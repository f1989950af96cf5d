// Decodes arbitrary bytes as a BMP file from memory. Whatever decodes must
// also encode, and decode again to the very same picture.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <zel/zel_bmp_codec.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Kept between inputs so that the start picture is drawn only once.
  static ZelImage image;
  zel::bmp::MemorySource source(data, size);
  if (!zel::bmp::DecodeBmp(source, image).ok()) return 0;
  if (image.Width() <= 0 || image.Height() <= 0 || image.Data() == nullptr) __builtin_trap();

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
