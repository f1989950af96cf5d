// The codecs behind zel::Decode and zel::Encode, one file a format, and what
// they share. Each decoder returns the picture or the error; none throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <zel/zel_formats.h>
#include <zel/zel_image.h>
#include <zel/zel_result.h>

namespace zel {
class ReadableFile;  // zel_file_read.h, of the core's internals
}  // namespace zel

namespace zel::formats {

/// An error without a path; Read and Write add the file's.
inline Error Fail(ErrorCode code, std::string reason) { return Error{code, std::move(reason), {}}; }

/// An image with no picture yet (ZelImage::Empty), for a decoder to fill.
ZelImage NewPicture();

/// Gives `image` a picture of width x height in `color_mode`, its pixels not
/// yet set, or the error: kTooLarge past `max_pixels` (at most
/// ZelImage::kMaxPixels; checked before anything is allocated), kOutOfMemory
/// when the memory cannot be had.
Status Allocate(ZelImage& image, int64_t width, int64_t height, int32_t color_mode,
                int64_t max_pixels);

/// True when every entry of a palette of `count` R, G, B triples is gray.
bool IsGrayPalette(const uint8_t* rgb, std::size_t count, std::size_t step);

/// Swaps the first and third byte of each of the `count` pixels of 3 bytes: RGB <-> BGR.
void SwapRedBlue(uint8_t* pixels, std::size_t count);
/// Copies `count` RGB pixels as BGR.
void CopySwapped(const uint8_t* rgb, uint8_t* bgr, std::size_t count);

/// The decoders, each refusing pictures of more than `max_pixels` (kTooLarge)
/// before it allocates them; the fuzzers pass a small limit.
Result<ZelImage> DecodePng(const uint8_t* data, std::size_t size,
                           int64_t max_pixels = ZelImage::kMaxPixels);
Result<ZelImage> DecodeTiff(const uint8_t* data, std::size_t size,
                            int64_t max_pixels = ZelImage::kMaxPixels);
Result<ZelImage> DecodeJpeg(const uint8_t* data, std::size_t size,
                            int64_t max_pixels = ZelImage::kMaxPixels);
/// A TIFF file decoded as it is read, so that uncompressed strips go from the
/// file straight into the picture. A failed read of the file is kCannotOpen
/// with the system's reason.
Result<ZelImage> DecodeTiffFile(ReadableFile& file, int64_t max_pixels = ZelImage::kMaxPixels);

Result<std::vector<uint8_t>> EncodePng(const ZelImage& image, int32_t compression);
Result<std::vector<uint8_t>> EncodeTiff(const ZelImage& image, bool deflate);
Result<std::vector<uint8_t>> EncodeJpeg(const ZelImage& image, int32_t quality);

}  // namespace zel::formats
