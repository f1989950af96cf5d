// PNG through libspng, which reports every failure as a code (no longjmp)
// and checks each chunk's CRC and the image data's Adler-32.
#include <spng.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "zel_formats_internal.h"

namespace zel::formats {
namespace {

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// Deflate turns at most 1032 bytes into one (258-byte matches of 2 bits), so a
// file holds at least that share of the filtered rows it declares; a header
// that asks for more is refused before the picture is allocated.
constexpr uint64_t kMaxInflateRatio = 1032;
// Ancillary chunks kept in memory while decoding (text, ICC profiles).
constexpr std::size_t kChunkCacheLimit = std::size_t{64} << 20;

Error SpngError(int error, const char* what) {
  ErrorCode code = ErrorCode::kDamaged;
  if (error == SPNG_EMEM) code = ErrorCode::kOutOfMemory;
  if (error == SPNG_ECHUNK_LIMITS || error == SPNG_EUSER_WIDTH || error == SPNG_EUSER_HEIGHT) {
    code = ErrorCode::kTooLarge;
  }
  if (error == SPNG_IO_EOF || error == SPNG_IO_ERROR) {
    return Fail(ErrorCode::kDamaged, std::string(what) + ": the PNG file ends early");
  }
  return Fail(code, std::string(what) + ": " + spng_strerror(error));
}

uint64_t FilteredBytes(const spng_ihdr& ihdr, int channels) {
  const uint64_t row_bits = uint64_t{ihdr.width} * ihdr.bit_depth * channels;
  // Each of the seven passes of an interlaced picture adds a filter byte a row.
  const uint64_t filter_bytes = uint64_t{ihdr.height} * (ihdr.interlace_method != 0 ? 2 : 1);
  return uint64_t{ihdr.height} * ((row_bits + 7) / 8) + filter_bytes;
}

// The decoded picture in libspng's `fmt`, in a buffer of its own.
Result<std::vector<uint8_t>> DecodeToBuffer(spng_ctx* ctx, int fmt) {
  std::size_t size = 0;
  if (const int error = spng_decoded_image_size(ctx, fmt, &size)) {
    return SpngError(error, "cannot decode the picture");
  }
  std::vector<uint8_t> pixels;
  try {
    pixels.resize(size);
  } catch (const std::bad_alloc&) {
    return Fail(ErrorCode::kOutOfMemory, "not enough memory to decode the PNG picture");
  }
  if (const int error = spng_decode_image(ctx, pixels.data(), pixels.size(), fmt, 0)) {
    return SpngError(error, "the PNG picture data is damaged");
  }
  return pixels;
}

}  // namespace

Result<ZelImage> DecodePng(const uint8_t* data, std::size_t size, int64_t max_pixels) {
  const Context ctx(spng_ctx_new(0));
  if (!ctx) return Fail(ErrorCode::kOutOfMemory, "not enough memory to decode a PNG file");
  spng_set_chunk_limits(ctx.get(), SIZE_MAX, kChunkCacheLimit);
  if (const int error = spng_set_png_buffer(ctx.get(), data, size)) {
    return SpngError(error, "cannot read the PNG file");
  }
  spng_ihdr ihdr{};
  if (const int error = spng_get_ihdr(ctx.get(), &ihdr)) {
    return SpngError(error, "the PNG header is damaged");
  }
  int channels = 1;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      channels = 2;
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      channels = 3;
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      channels = 4;
      break;
    default:
      break;
  }
  spng_plte palette{};
  bool gray = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
              ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    if (const int error = spng_get_plte(ctx.get(), &palette)) {
      return SpngError(error, "the PNG palette is damaged");
    }
    gray = IsGrayPalette(&palette.entries[0].red, palette.n_entries, sizeof(spng_plte_entry));
  }

  ZelImage image = NewPicture();
  if (Status allocated = Allocate(image, ihdr.width, ihdr.height,
                                  gray ? ZelImage::kGray : ZelImage::kColor, max_pixels);
      !allocated) {
    return allocated.error();
  }
  if (FilteredBytes(ihdr, channels) > kMaxInflateRatio * size) {
    return Fail(ErrorCode::kDamaged, "the PNG file is too short for the " +
                                         std::to_string(ihdr.width) + " x " +
                                         std::to_string(ihdr.height) + " picture it declares");
  }
  const std::size_t pixels = static_cast<std::size_t>(ihdr.width) * ihdr.height;

  if (gray && ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && ihdr.bit_depth <= 8) {
    // Straight into the picture; lower depths are scaled to 0..255.
    if (const int error =
            spng_decode_image(ctx.get(), image.Data(), image.ByteSize(), SPNG_FMT_G8, 0)) {
      return SpngError(error, "the PNG picture data is damaged");
    }
  } else if (gray && ihdr.color_type != SPNG_COLOR_TYPE_INDEXED) {
    // 16-bit gray by its top 8 bits, as 16-bit camera frames are taken; alpha is dropped.
    // The file's own layout (16-bit samples in the machine's byte order): gray first.
    const bool deep = ihdr.bit_depth == 16;
    Result<std::vector<uint8_t>> decoded = DecodeToBuffer(ctx.get(), SPNG_FMT_PNG);
    if (!decoded) return decoded.error();
    uint8_t* out = image.Data();
    if (deep) {
      const auto* in = reinterpret_cast<const uint16_t*>(decoded->data());
      for (std::size_t i = 0; i < pixels; ++i) out[i] = static_cast<uint8_t>(in[i * channels] >> 8);
    } else {
      const uint8_t* in = decoded->data();
      for (std::size_t i = 0; i < pixels; ++i) out[i] = in[i * channels];
    }
  } else if (gray) {
    // A palette of grays: the red of each entry.
    Result<std::vector<uint8_t>> decoded = DecodeToBuffer(ctx.get(), SPNG_FMT_RGB8);
    if (!decoded) return decoded.error();
    uint8_t* out = image.Data();
    for (std::size_t i = 0; i < pixels; ++i) out[i] = (*decoded)[i * 3];
  } else {
    // Colour of any depth as 8-bit RGB (alpha dropped), then B, G, R in place.
    if (const int error =
            spng_decode_image(ctx.get(), image.Data(), image.ByteSize(), SPNG_FMT_RGB8, 0)) {
      return SpngError(error, "the PNG picture data is damaged");
    }
    SwapRedBlue(image.Data(), pixels);
  }
  image.SetBitDepth(ihdr.color_type == SPNG_COLOR_TYPE_INDEXED ? ihdr.bit_depth
                                                               : ihdr.bit_depth * channels);
  return image;
}

Result<std::vector<uint8_t>> EncodePng(const ZelImage& image, int32_t compression) {
  const Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return Fail(ErrorCode::kOutOfMemory, "not enough memory to encode a PNG file");
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, compression);
  // Each row with the filter that leaves the smallest sum of magnitudes, as libpng does.
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
  // zlib's default strategy, as libpng and Pillow use at a level given; libspng's own
  // default, Z_FILTERED, compresses slower.
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, Z_DEFAULT_STRATEGY);
  const bool color = image.ColorMode() == ZelImage::kColor;
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(image.Width());
  ihdr.height = static_cast<uint32_t>(image.Height());
  ihdr.bit_depth = 8;
  ihdr.color_type = color ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_GRAYSCALE;
  if (const int error = spng_set_ihdr(ctx.get(), &ihdr)) {
    return SpngError(error, "cannot encode the picture as PNG");
  }
  if (!color) {
    if (const int error = spng_encode_image(ctx.get(), image.Data(), image.ByteSize(), SPNG_FMT_PNG,
                                            SPNG_ENCODE_FINALIZE)) {
      return SpngError(error, "cannot encode the picture as PNG");
    }
  } else {
    if (const int error = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                                            SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE)) {
      return SpngError(error, "cannot encode the picture as PNG");
    }
    const std::size_t width = static_cast<std::size_t>(image.Width());
    std::vector<uint8_t> row(width * 3);
    for (int32_t y = 0; y < image.Height(); ++y) {
      CopySwapped(image.Row(y), row.data(), width);
      const int error = spng_encode_row(ctx.get(), row.data(), row.size());
      if (error != SPNG_OK && !(error == SPNG_EOI && y + 1 == image.Height())) {
        return SpngError(error, "cannot encode the picture as PNG");
      }
    }
  }
  std::size_t length = 0;
  int error = 0;
  const std::unique_ptr<void, decltype(&std::free)> buffer(
      spng_get_png_buffer(ctx.get(), &length, &error), &std::free);
  if (!buffer) return SpngError(error, "cannot encode the picture as PNG");
  const auto* bytes = static_cast<const uint8_t*>(buffer.get());
  return std::vector<uint8_t>(bytes, bytes + length);
}

}  // namespace zel::formats
