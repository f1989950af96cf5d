// Decodes arbitrary bytes with the PNG decoder; what decodes to a small
// picture must encode and decode again to the same picture.
#include "fuzz_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return zel_fuzz::FuzzOne(data, size, zel::formats::DecodePng, zel::Format::kPng, true);
}
