// What the PNG, TIFF and JPEG fuzzers share: decode arbitrary bytes with one
// format's decoder, and take what decodes on a round trip through its encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <zel/zel_formats.h>

#include "zel_formats_internal.h"

namespace zel_fuzz {

// Larger pictures are refused before they are allocated, so that each input
// takes milliseconds; the decoders check every size the same way.
constexpr int64_t kMaxPixels = int64_t{1} << 22;
// Pictures up to this many pixels take the round trip.
constexpr int64_t kRoundTripPixels = int64_t{1} << 16;

template <typename DecodeFn>
int FuzzOne(const uint8_t* data, std::size_t size, DecodeFn decode, zel::Format format,
            bool lossless) {
  const zel::Result<ZelImage> image = decode(data, size, kMaxPixels);
  if (!image) {
    if (image.error().reason.empty()) __builtin_trap();
    return 0;
  }
  if (image->Width() <= 0 || image->Height() <= 0 || image->Data() == nullptr) __builtin_trap();
  if (int64_t{image->Width()} * image->Height() > kRoundTripPixels) return 0;
  const zel::Result<std::vector<uint8_t>> encoded = zel::Encode(*image, format);
  if (!encoded) __builtin_trap();
  const zel::Result<ZelImage> again = decode(encoded->data(), encoded->size(), kMaxPixels);
  if (!again || again->Width() != image->Width() || again->Height() != image->Height() ||
      again->ColorMode() != image->ColorMode()) {
    __builtin_trap();
  }
  if (lossless && std::memcmp(again->Data(), image->Data(), image->ByteSize()) != 0) {
    __builtin_trap();
  }
  return 0;
}

}  // namespace zel_fuzz
