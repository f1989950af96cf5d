/// @file
/// zel::Read and zel::Write: pictures in BMP, PNG, TIFF and JPEG files.
///
/// Part of Zel::Formats (link it beside Zel::Core). BMP goes through the
/// core's own codec; PNG through libpng, TIFF through libtiff and JPEG through
/// libjpeg-turbo. Reading
/// gives 8-bit gray or colour (B, G, R as ZelImage stores it); 16-bit gray is
/// scaled to 8 bits. Writing takes 8-bit gray or colour and keeps every promise
/// of ZelFileAccess::SaveImage: an existing file is replaced atomically or
/// left as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include <zel/zel_image.h>
#include <zel/zel_result.h>

namespace zel {

/// The file formats Read and Write know.
enum class Format : int32_t {
  kBmp = 0,   ///< Windows bitmap (.bmp, .dib)
  kPng = 1,   ///< Portable Network Graphics (.png)
  kTiff = 2,  ///< Tagged Image File Format (.tif, .tiff)
  kJpeg = 3,  ///< JPEG/JFIF (.jpg, .jpeg, .jpe, .jfif)
};

/// The format a file name's extension names, in any letter case; kUnknownFormat otherwise.
///
///     zel::Result<zel::Format> format = zel::FormatFromExtension("photo.JPG");  // kJpeg
Result<Format> FormatFromExtension(const std::filesystem::path& path);

/// The format the bytes start like (their signature); kUnknownFormat otherwise.
Result<Format> FormatFromBytes(const uint8_t* data, std::size_t size);

/// Settings of Write and Encode; each applies to its format only.
struct WriteOptions {
  int32_t jpeg_quality = 95;    ///< JPEG quality, 1 to 100
  int32_t png_compression = 6;  ///< zlib level for PNG, 0 (none) to 9 (smallest)
  bool tiff_deflate = false;    ///< TIFF with Deflate compression instead of none
};

/// Reads a picture of any of the formats, told by the file's bytes, not its name.
///
/// Gray files give a gray picture, colour files a colour one (B, G, R); a
/// palette whose entries are all gray gives gray, as in BMP files. 1, 2 and
/// 4-bit gray is scaled to 0..255; 16-bit samples are taken by their top 8
/// bits, as 16-bit camera frames are; alpha and transparency are dropped (the
/// colours as stored). CMYK JPEG files (as Adobe writes them) become colour by
/// each ink times black. A TIFF file gives its first picture; EXIF orientation
/// is not applied. BitDepth is the file's bits a pixel (16 for 16-bit gray, 32
/// for RGBA or CMYK) where ZelImage records it (1 to 32), else 24. Errors:
/// kNotFound, kCannotOpen (the core's refusals), kUnknownFormat, kUnsupported
/// (12-bit JPEG, a TIFF layout libtiff cannot convert), kDamaged (with the
/// library's words: a cut file, a wrong checksum, a contradicting header),
/// kTooLarge (past ZelImage::kMaxPixels, refused before any allocation).
///
///     zel::Result<ZelImage> picture = zel::Read("photo.png");
///     if (!picture) std::cerr << picture.error().Message() << "\n";
Result<ZelImage> Read(const std::filesystem::path& path);

/// Decodes a picture held in memory, of any of the formats.
Result<ZelImage> Decode(const uint8_t* data, std::size_t size);

/// Writes `image` in the format its name's extension names; an unknown
/// extension is refused (kUnknownFormat) and nothing is written.
///
///     if (zel::Status saved = zel::Write("out.png", image); !saved)
///       std::cerr << saved.error().Message() << "\n";
Status Write(const std::filesystem::path& path, const ZelImage& image,
             const WriteOptions& options = {});

/// Encodes `image` in `format` into memory: PNG 8-bit gray or RGB with the
/// adaptive filter choice, TIFF 8-bit gray or RGB in strips, JPEG baseline with
/// standard tables (colour in 4:2:0). kInvalidArgument for an image without a
/// picture or a setting out of range.
Result<std::vector<uint8_t>> Encode(const ZelImage& image, Format format,
                                    const WriteOptions& options = {});

}  // namespace zel
