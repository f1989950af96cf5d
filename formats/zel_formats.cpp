// zel::Read, zel::Write and what the codecs share: the format told by the
// bytes or the name, the file's bytes read and written through the core's file
// access, and the new picture's allocation.
#include <zel/zel_formats.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include <zel/zel_bmp_codec.h>
#include <zel/zel_file_access.h>

#include <zel/zel_file_read.h>

#include "zel_formats_internal.h"

namespace zel {
namespace {

// Larger files are refused before they are read: the largest picture an image
// holds, 2^28 colour pixels, is 768 MiB uncompressed.
constexpr uint64_t kMaxFileSize = uint64_t{1} << 30;
// TIFF files up to this size are read whole, in one call, and decoded from
// memory; libtiff's many small reads of the file would cost more.
constexpr std::size_t kWholeTiffSize = std::size_t{1} << 20;

// Takes the error by value and returns it with the file name filled in as UTF-8. u8string gives
// char8_t, so the bytes are copied one by one rather than assigned as a string. Only Read and
// Write use this, as Decode and Encode know no file name.
Error WithPath(Error error, const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  error.path.assign(name.begin(), name.end());
  return error;
}

// Wraps the memory in a source for the core's codec and turns the codec's own error code into one
// of this library's, keeping its reason text. The result carries no path; Read adds that.
Result<ZelImage> DecodeBmp(const uint8_t* data, std::size_t size) {
  ZelImage image = formats::NewPicture();
  bmp::MemorySource source(data, size);
  const bmp::Result decoded = bmp::DecodeBmp(source, image);
  if (!decoded.ok()) return formats::Fail(FileErrorCode(decoded.error), decoded.reason);
  return image;
}

Result<std::vector<uint8_t>> EncodeBmp(const ZelImage& image) {
  bmp::MemorySink sink;
  const bmp::Result encoded = bmp::EncodeBmp(image, sink);
  if (!encoded.ok()) return formats::Fail(FileErrorCode(encoded.error), encoded.reason);
  return sink.Bytes();
}

}  // namespace

namespace formats {

ZelImage NewPicture() { return ZelImage::Empty(); }

// Takes 64-bit sizes so that a decoder can pass what a header declares unchecked; the narrowing to
// 32 bits below comes after the checks. `max_pixels` lets a caller set a limit of its own, and the
// message names whichever limit is smaller.
Status Allocate(ZelImage& image, int64_t width, int64_t height, int32_t color_mode,
                int64_t max_pixels) {
  // A zero or negative side counts as a damaged file, not as a picture that is too large.
  if (width <= 0 || height <= 0) {
    return Fail(ErrorCode::kDamaged, "the picture declares a size of " + std::to_string(width) +
                                         " x " + std::to_string(height));
  }
  // The order matters: the product is formed only for sides that IsValidSize has accepted.
  if (!ZelImage::IsValidSize(width, height) || width * height > max_pixels) {
    return Fail(ErrorCode::kTooLarge,
                "the picture has " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels, more than the " +
                    std::to_string(std::min(max_pixels, ZelImage::kMaxPixels)) + " an image holds");
  }
  // Running out of memory becomes an error value here, so a decoder handles it like any other
  // failed Status.
  try {
    image.Reset(static_cast<int32_t>(width), static_cast<int32_t>(height), color_mode);
  } catch (const std::bad_alloc&) {
    return Fail(ErrorCode::kOutOfMemory, "not enough memory for a picture of " +
                                             std::to_string(width) + " x " +
                                             std::to_string(height) + " pixels");
  }
  return {};
}

// `step` is the distance in bytes between entries, so entries with a fourth byte work with a step
// of 4. Only equality is tested, so the order of red and blue does not matter. An empty palette
// counts as gray.
bool IsGrayPalette(const uint8_t* rgb, std::size_t count, std::size_t step) {
  for (std::size_t i = 0; i < count; ++i, rgb += step) {
    if (rgb[0] != rgb[1] || rgb[1] != rgb[2]) return false;
  }
  return true;
}

// Works in place; `count` is in pixels, not bytes. Swapping twice restores the input, so the same
// call turns RGB into BGR and back.
void SwapRedBlue(uint8_t* pixels, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, pixels += 3) std::swap(pixels[0], pixels[2]);
}

// The two buffers must not overlap. With both the same, a pixel 10, 20, 30 would become 30, 20,
// 30, because its first byte is overwritten before it is read; SwapRedBlue is the one for that
// case.
void CopySwapped(const uint8_t* rgb, uint8_t* bgr, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, rgb += 3, bgr += 3) {
    bgr[0] = rgb[2];
    bgr[1] = rgb[1];
    bgr[2] = rgb[0];
  }
}

}  // namespace formats

// Only the last extension counts: "a.png.bak" is looked up as ".bak" and refused. A name that is
// just ".png" has no extension by the rules of std::filesystem and gets the first message below.
Result<Format> FormatFromExtension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // Lowers only A to Z by hand, so the result does not depend on the locale and other bytes stay
  // as they are.
  std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (extension == ".bmp" || extension == ".dib") return Format::kBmp;
  if (extension == ".png") return Format::kPng;
  if (extension == ".tif" || extension == ".tiff") return Format::kTiff;
  if (extension == ".jpg" || extension == ".jpeg" || extension == ".jpe" || extension == ".jfif") {
    return Format::kJpeg;
  }
  return Error{ErrorCode::kUnknownFormat,
               extension.empty() ? "the file name has no extension to tell its format"
                                 : "the extension \"" + extension +
                                       "\" names no format known "
                                       "(bmp, png, tif, jpg)",
               {}};
}

// Each test compares the size first, so short or empty input is never read past its end. The
// longest signature is 8 bytes, which is why Read fetches just that many to choose a decoder.
Result<Format> FormatFromBytes(const uint8_t* data, std::size_t size) {
  static constexpr std::array<uint8_t, 8> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto starts = [&](std::initializer_list<uint8_t> head) {
    return size >= head.size() && std::equal(head.begin(), head.end(), data);
  };
  if (size >= kPng.size() && std::equal(kPng.begin(), kPng.end(), data)) return Format::kPng;
  if (starts({0xFF, 0xD8, 0xFF})) return Format::kJpeg;
  // Classic TIFF (42) and BigTIFF (43), in either byte order.
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}) || starts({'I', 'I', 43, 0}) ||
      starts({'M', 'M', 0, 43})) {
    return Format::kTiff;
  }
  if (starts({'B', 'M'})) return Format::kBmp;
  return Error{ErrorCode::kUnknownFormat,
               size == 0 ? "the file is empty"
                         : "the file does not start like a BMP, PNG, TIFF or JPEG file",
               {}};
}

Result<ZelImage> Decode(const uint8_t* data, std::size_t size) {
  // A null pointer with size 0 passes on purpose: FormatFromBytes then reports the file as empty.
  if (data == nullptr && size != 0) {
    return formats::Fail(ErrorCode::kInvalidArgument, "no bytes given");
  }
  const Result<Format> format = FormatFromBytes(data, size);
  if (!format) return format.error();
  switch (*format) {
    case Format::kBmp:
      return DecodeBmp(data, size);
    case Format::kPng:
      return formats::DecodePng(data, size);
    case Format::kTiff:
      return formats::DecodeTiff(data, size);
    case Format::kJpeg:
      return formats::DecodeJpeg(data, size);
  }
  return formats::Fail(ErrorCode::kUnknownFormat, "no such format");
}

Result<ZelImage> Read(const std::filesystem::path& path) {
  std::unique_ptr<ReadableFile> file;
  std::string reason;
  const ZelFileError opened = OpenFileForRead(path, kMaxFileSize, file, reason);
  if (opened != ZelFileError::kNone) {
    return WithPath(formats::Fail(FileErrorCode(opened, path, false), reason), path);
  }
  // Shared by both reads below. An empty ReadError means the read failed without a reason of its
  // own, which is reported as a file that ended early.
  const auto cannot_read = [&] {
    std::string why = file->ReadError();
    return WithPath(
        formats::Fail(ErrorCode::kCannotOpen, why.empty() ? "the file ended early" : why), path);
  };
  const std::size_t size = static_cast<std::size_t>(file->Size());
  std::array<uint8_t, 8> head{};
  const std::size_t head_size = std::min(size, head.size());
  // An empty file skips the read and reaches FormatFromBytes with size 0, which gives the error
  // for it.
  if (head_size != 0 && !file->ReadAt(0, head.data(), head_size)) return cannot_read();
  const Result<Format> format = FormatFromBytes(head.data(), head_size);
  if (!format) return WithPath(format.error(), path);
  // A TIFF of exactly 1048576 bytes still goes through memory; one byte more takes this branch.
  if (*format == Format::kTiff && size > kWholeTiffSize) {
    // libtiff reads where it needs to: uncompressed strips land in the picture's
    // rows, with no second copy of the file in memory.
    Result<ZelImage> image = formats::DecodeTiffFile(*file);
    if (!image) return WithPath(image.error(), path);
    return image;
  }
  // The other decoders read from memory: the whole file, its bytes not set
  // before they are read.
  std::unique_ptr<uint8_t[]> bytes;
  try {
    bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
  } catch (const std::bad_alloc&) {
    return WithPath(formats::Fail(ErrorCode::kTooLarge, "not enough memory for the file's " +
                                                            std::to_string(size) + " bytes"),
                    path);
  }
  // Starts again at offset 0, since the decoders need the signature bytes too, in one block.
  if (!file->ReadAt(0, bytes.get(), size)) return cannot_read();
  Result<ZelImage> image = Decode(bytes.get(), size);
  if (!image) return WithPath(image.error(), path);
  return image;
}

Result<std::vector<uint8_t>> Encode(const ZelImage& image, Format format,
                                    const WriteOptions& options) {
  // Checked once here for all the encoders.
  if (image.Data() == nullptr || image.Width() <= 0 || image.Height() <= 0) {
    return formats::Fail(ErrorCode::kInvalidArgument, "the image holds no picture");
  }
  // A setting is checked only in the case that uses it: a jpeg_quality of 0 does not stop a PNG
  // from being written.
  switch (format) {
    case Format::kBmp:
      return EncodeBmp(image);
    case Format::kPng:
      if (options.png_compression < 0 || options.png_compression > 9) {
        return formats::Fail(ErrorCode::kInvalidArgument,
                             "the PNG compression level " +
                                 std::to_string(options.png_compression) + " is not 0 to 9");
      }
      return formats::EncodePng(image, options.png_compression);
    case Format::kTiff:
      return formats::EncodeTiff(image, options.tiff_deflate);
    case Format::kJpeg:
      if (options.jpeg_quality < 1 || options.jpeg_quality > 100) {
        return formats::Fail(
            ErrorCode::kInvalidArgument,
            "the JPEG quality " + std::to_string(options.jpeg_quality) + " is not 1 to 100");
      }
      return formats::EncodeJpeg(image, options.jpeg_quality);
  }
  return formats::Fail(ErrorCode::kUnknownFormat, "no such format");
}

// The picture is encoded completely in memory before the file is touched, so an unknown extension,
// a bad setting or a failed encoding leaves an existing file as it was.
Status Write(const std::filesystem::path& path, const ZelImage& image,
             const WriteOptions& options) {
  const Result<Format> format = FormatFromExtension(path);
  if (!format) return WithPath(format.error(), path);
  Result<std::vector<uint8_t>> bytes = Encode(image, *format, options);
  if (!bytes) return WithPath(bytes.error(), path);
  std::string reason;
  const ZelFileError saved = SaveFileBytes(path, bytes->data(), bytes->size(), reason);
  if (saved != ZelFileError::kNone) {
    // The last argument of FileErrorCode is true for saving, where Read passes false.
    return WithPath(formats::Fail(FileErrorCode(saved, path, true), reason), path);
  }
  return {};
}

}  // namespace zel
