// Decodes arbitrary bytes with the JPEG decoder; what decodes to a small
// picture must encode and decode again to the same size and kind of picture.
#include "fuzz_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return zel_fuzz::FuzzOne(data, size, zel::formats::DecodeJpeg, zel::Format::kJpeg, false);
}
