// TIFF through libtiff, over bytes in memory. libtiff reports errors through a
// handler and return values (no longjmp); the handler keeps the first message
// of each file, so the error says what libtiff found.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <zel/zel_file_read.h>

#include "zel_formats_internal.h"

namespace zel::formats {
namespace {

// The largest single buffer libtiff may allocate: a strip of the largest
// picture an image holds.
constexpr tmsize_t kMaxSingleAllocation = tmsize_t{1} << 30;
// Uncompressed strips of about this many bytes.
constexpr uint64_t kStripBytes = uint64_t{1} << 18;

struct Messages {
  std::string error;
};

int OnError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* messages = static_cast<Messages*>(user);
  if (messages != nullptr && messages->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    messages->error =
        module != nullptr && *module != '\0' ? std::string(module) + ": " + text : text;
  }
  return 1;  // handled: nothing goes to standard error
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The bytes libtiff reads or writes: a file in memory, growing as it is
// written, or a file on disk read where libtiff asks.
struct MemoryFile {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t position = 0;
  std::vector<uint8_t>* out = nullptr;  // set when writing
  ReadableFile* source = nullptr;       // set when reading a file on disk
  bool failed = false;
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size < 0 || file->position >= file->size) return 0;
  const uint64_t count =
      std::min<uint64_t>(static_cast<uint64_t>(size), file->size - file->position);
  if (file->source != nullptr) {
    if (!file->source->ReadAt(file->position, static_cast<uint8_t*>(buffer),
                              static_cast<std::size_t>(count))) {
      return 0;
    }
  } else {
    std::memcpy(buffer, file->data + file->position, count);
  }
  file->position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (file->out == nullptr || size < 0) return -1;
  try {
    const uint64_t end = file->position + static_cast<uint64_t>(size);
    if (end > file->out->size()) file->out->resize(end);
    std::memcpy(file->out->data() + file->position, buffer, static_cast<std::size_t>(size));
    file->position = end;
    file->data = file->out->data();
    file->size = file->out->size();
  } catch (const std::bad_alloc&) {
    file->failed = true;
    return -1;
  }
  return size;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = file->position;
  if (whence == SEEK_END) base = file->size;
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  file->position = base + offset;
  return file->position;
}

int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size; }

int MapProc(thandle_t handle, void** base, toff_t* size) {
  auto* file = static_cast<MemoryFile*>(handle);
  // Unmapped, libtiff reads uncompressed strips straight into the caller's rows.
  if (file->out != nullptr || file->source != nullptr) return 0;
  *base = const_cast<uint8_t*>(file->data);
  *size = file->size;
  return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

Tiff Open(MemoryFile& file, const char* mode, Messages& messages) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, nullptr);
  Tiff tif(TIFFClientOpenExt("memory", mode, &file, ReadProc, WriteProc, SeekProc, CloseProc,
                             SizeProc, MapProc, UnmapProc, options));
  TIFFOpenOptionsFree(options);
  return tif;
}

Error TiffError(const Messages& messages, ErrorCode code, const char* what) {
  return Fail(code, messages.error.empty() ? std::string(what)
                                           : std::string(what) + " (" + messages.error + ")");
}

// Strips of 8 or 16-bit samples, one plane: gray (with an alpha sample) or
// RGB (with an alpha sample), each strip decoded and converted row by row.
Status ReadStrips(TIFF* tif, ZelImage& image, uint16_t bits, uint16_t samples, bool invert,
                  const Messages& messages) {
  const uint32_t width = static_cast<uint32_t>(image.Width());
  const uint32_t height = static_cast<uint32_t>(image.Height());
  uint32_t rows_per_strip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  if (rows_per_strip == 0 || rows_per_strip > height) rows_per_strip = height;
  const bool color = image.ColorMode() == ZelImage::kColor;
  const std::size_t row_bytes = std::size_t{width} * samples * (bits / 8);
  // 8-bit samples with nothing to drop decode straight into the picture.
  const bool direct = bits == 8 && samples == (color ? 3 : 1);
  std::vector<uint8_t> strip;
  if (!direct) {
    try {
      strip.resize(row_bytes * rows_per_strip);
    } catch (const std::bad_alloc&) {
      return Fail(ErrorCode::kOutOfMemory, "not enough memory for a TIFF strip");
    }
  }
  for (uint32_t y = 0; y < height; y += rows_per_strip) {
    const uint32_t rows = std::min(rows_per_strip, height - y);
    const tmsize_t wanted = static_cast<tmsize_t>(row_bytes * rows);
    uint8_t* target = direct ? image.Row(static_cast<int32_t>(y)) : strip.data();
    const tmsize_t got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, 0), target, wanted);
    if (got != wanted) {
      return TiffError(messages, ErrorCode::kDamaged,
                       "the TIFF picture data is damaged or ends early");
    }
    for (uint32_t r = 0; r < rows; ++r) {
      uint8_t* out = image.Row(static_cast<int32_t>(y + r));
      if (direct) {
        if (color) SwapRedBlue(out, width);
      } else if (bits == 8) {
        const uint8_t* in = strip.data() + r * row_bytes;
        for (uint32_t x = 0; x < width; ++x, in += samples) {
          if (color) {
            out[3 * x] = in[2];
            out[3 * x + 1] = in[1];
            out[3 * x + 2] = in[0];
          } else {
            out[x] = in[0];
          }
        }
      } else {
        // 16-bit samples, already in the machine's byte order, by their top 8 bits.
        const auto* in = reinterpret_cast<const uint16_t*>(strip.data() + r * row_bytes);
        for (uint32_t x = 0; x < width; ++x, in += samples) {
          if (color) {
            out[3 * x] = static_cast<uint8_t>(in[2] >> 8);
            out[3 * x + 1] = static_cast<uint8_t>(in[1] >> 8);
            out[3 * x + 2] = static_cast<uint8_t>(in[0] >> 8);
          } else {
            out[x] = static_cast<uint8_t>(in[0] >> 8);
          }
        }
      }
      if (invert) {
        for (uint32_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(255 - out[x]);
      }
    }
  }
  return {};
}

// Every other layout libtiff knows (palettes, 1 to 4-bit, tiles, planes,
// YCbCr, CMYK, ...), through its RGBA reader.
Status ReadRgba(TIFF* tif, ZelImage& image, const Messages& messages) {
  const uint32_t width = static_cast<uint32_t>(image.Width());
  const uint32_t height = static_cast<uint32_t>(image.Height());
  std::unique_ptr<uint32_t[]> raster;
  try {
    raster = std::make_unique_for_overwrite<uint32_t[]>(std::size_t{width} * height);
  } catch (const std::bad_alloc&) {
    return Fail(ErrorCode::kOutOfMemory, "not enough memory to decode the TIFF picture");
  }
  if (!TIFFReadRGBAImageOriented(tif, width, height, raster.get(), ORIENTATION_TOPLEFT, 1)) {
    return TiffError(messages, ErrorCode::kDamaged, "the TIFF picture data is damaged");
  }
  const bool color = image.ColorMode() == ZelImage::kColor;
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t* in = raster.get() + std::size_t{y} * width;
    uint8_t* out = image.Row(static_cast<int32_t>(y));
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t pixel = in[x];
      if (color) {
        out[3 * x] = static_cast<uint8_t>(TIFFGetB(pixel));
        out[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(pixel));
        out[3 * x + 2] = static_cast<uint8_t>(TIFFGetR(pixel));
      } else {
        out[x] = static_cast<uint8_t>(TIFFGetR(pixel));
      }
    }
  }
  return {};
}

bool IsGrayColormap(TIFF* tif, uint16_t bits) {
  uint16_t* red = nullptr;
  uint16_t* green = nullptr;
  uint16_t* blue = nullptr;
  if (bits > 8 || !TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) return false;
  for (uint32_t i = 0; i < (1u << bits); ++i) {
    if (red[i] != green[i] || green[i] != blue[i]) return false;
  }
  return true;
}

Result<ZelImage> DecodeFrom(MemoryFile& file, int64_t max_pixels) {
  Messages messages;
  const Tiff tif = Open(file, "r", messages);
  if (!tif) return TiffError(messages, ErrorCode::kDamaged, "the TIFF header is damaged");
  uint32_t width = 0;
  uint32_t height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height)) {
    return TiffError(messages, ErrorCode::kDamaged, "the TIFF file gives no picture size");
  }
  uint16_t bits = 1;
  uint16_t samples = 1;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric)) {
    photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  const bool gray_kind =
      photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  const bool gray = (gray_kind && samples <= 2) ||
                    (photometric == PHOTOMETRIC_PALETTE && IsGrayColormap(tif.get(), bits));

  ZelImage image = NewPicture();
  if (Status allocated =
          Allocate(image, width, height, gray ? ZelImage::kGray : ZelImage::kColor, max_pixels);
      !allocated) {
    return allocated.error();
  }
  const bool strips = !TIFFIsTiled(tif.get()) && planar == PLANARCONFIG_CONTIG &&
                      format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16) &&
                      ((gray_kind && (samples == 1 || samples == 2)) ||
                       (photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4)));
  if (strips) {
    if (Status read = ReadStrips(tif.get(), image, bits, samples,
                                 photometric == PHOTOMETRIC_MINISWHITE, messages);
        !read) {
      return read.error();
    }
  } else {
    char reason[1024] = "";
    if (!TIFFRGBAImageOK(tif.get(), reason)) {
      return Fail(ErrorCode::kUnsupported,
                  std::string("this kind of TIFF picture is not read (") + reason + ")");
    }
    if (Status read = ReadRgba(tif.get(), image, messages); !read) return read.error();
  }
  const int64_t depth = int64_t{bits} * samples;
  if (depth <= 32) image.SetBitDepth(static_cast<int32_t>(depth));
  return image;
}

}  // namespace

Result<ZelImage> DecodeTiff(const uint8_t* data, std::size_t size, int64_t max_pixels) {
  MemoryFile file{data, size};
  return DecodeFrom(file, max_pixels);
}

Result<ZelImage> DecodeTiffFile(ReadableFile& source, int64_t max_pixels) {
  MemoryFile file;
  file.size = source.Size();
  file.source = &source;
  Result<ZelImage> image = DecodeFrom(file, max_pixels);
  if (!image) {
    if (std::string reason = source.ReadError(); !reason.empty()) {
      return Fail(ErrorCode::kCannotOpen, std::move(reason));
    }
  }
  return image;
}

Result<std::vector<uint8_t>> EncodeTiff(const ZelImage& image, bool deflate) {
  std::vector<uint8_t> bytes;
  Messages messages;
  MemoryFile file;
  file.out = &bytes;
  try {
    bytes.reserve(image.ByteSize() + 4096);
  } catch (const std::bad_alloc&) {
    return Fail(ErrorCode::kOutOfMemory, "not enough memory to encode the picture as TIFF");
  }
  {
    const Tiff tif = Open(file, "w", messages);
    if (!tif)
      return TiffError(messages, ErrorCode::kOutOfMemory, "cannot encode the picture as TIFF");
    const bool color = image.ColorMode() == ZelImage::kColor;
    const uint32_t width = static_cast<uint32_t>(image.Width());
    const uint32_t height = static_cast<uint32_t>(image.Height());
    const std::size_t row_bytes = std::size_t{width} * image.Channels();
    const uint32_t rows_per_strip =
        static_cast<uint32_t>(std::clamp<uint64_t>(kStripBytes / row_bytes, 1, height));
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, color ? 3 : 1);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, color ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION,
                 deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    std::vector<uint8_t> strip;
    if (color) strip.resize(row_bytes * rows_per_strip);
    for (uint32_t y = 0; y < height; y += rows_per_strip) {
      const uint32_t rows = std::min(rows_per_strip, height - y);
      // Neither no compression nor Deflate without a predictor changes the bytes given.
      uint8_t* source = const_cast<uint8_t*>(image.Row(static_cast<int32_t>(y)));
      if (color) {
        CopySwapped(source, strip.data(), std::size_t{width} * rows);
        source = strip.data();
      }
      if (TIFFWriteEncodedStrip(tif.get(), TIFFComputeStrip(tif.get(), y, 0), source,
                                static_cast<tmsize_t>(row_bytes * rows)) < 0) {
        return TiffError(messages, file.failed ? ErrorCode::kOutOfMemory : ErrorCode::kCannotWrite,
                         "cannot encode the picture as TIFF");
      }
    }
    if (!TIFFWriteDirectory(tif.get())) {
      return TiffError(messages, file.failed ? ErrorCode::kOutOfMemory : ErrorCode::kCannotWrite,
                       "cannot encode the picture as TIFF");
    }
  }
  if (file.failed)
    return Fail(ErrorCode::kOutOfMemory, "not enough memory to encode the picture as TIFF");
  return bytes;
}

}  // namespace zel::formats
