// JPEG through libjpeg-turbo's TurboJPEG API, which keeps libjpeg's longjmp
// inside the library and reports failures as return values.
#include <turbojpeg.h>

#include <climits>
#include <memory>
#include <new>
#include <string>

#include "zel_formats_internal.h"

namespace zel::formats {
namespace {

struct HandleDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

Error JpegError(tjhandle handle, const char* what) {
  const std::string text = tjGetErrorStr2(handle);
  // A warning means damaged data: a truncated file, a corrupt entropy stream.
  const bool unsupported = text.find("Unsupported") != std::string::npos ||
                           text.find("not supported") != std::string::npos;
  return Fail(unsupported ? ErrorCode::kUnsupported : ErrorCode::kDamaged,
              std::string(what) + " (" + text + ")");
}

}  // namespace

Result<ZelImage> DecodeJpeg(const uint8_t* data, std::size_t size, int64_t max_pixels) {
  const Handle handle(tjInitDecompress());
  if (!handle) return Fail(ErrorCode::kOutOfMemory, "not enough memory to decode a JPEG file");
  if (size > ULONG_MAX) return Fail(ErrorCode::kTooLarge, "the JPEG file is too large");
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(size), &width, &height,
                          &subsampling, &colorspace) != 0) {
    return JpegError(handle.get(), "the JPEG header is damaged");
  }
  const bool gray = colorspace == TJCS_GRAY;
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  ZelImage image = NewPicture();
  if (Status allocated =
          Allocate(image, width, height, gray ? ZelImage::kGray : ZelImage::kColor, max_pixels);
      !allocated) {
    return allocated.error();
  }
  // Stop at the first warning: a truncated file is an error, not a gray tail.
  // A progressive file of more than 500 scans is refused as damaged.
  const int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
  if (!cmyk) {
    if (tjDecompress2(handle.get(), data, static_cast<unsigned long>(size), image.Data(), width,
                      static_cast<int>(image.Stride()), height, gray ? TJPF_GRAY : TJPF_BGR,
                      flags) != 0) {
      return JpegError(handle.get(), "the JPEG picture data is damaged");
    }
  } else {
    // CMYK as Adobe writes it (inverted): each colour is the ink's value times
    // black's, as OpenCV converts it.
    std::unique_ptr<uint8_t[]> inks;
    try {
      inks = std::make_unique_for_overwrite<uint8_t[]>(std::size_t{4} * width * height);
    } catch (const std::bad_alloc&) {
      return Fail(ErrorCode::kOutOfMemory, "not enough memory to decode the JPEG picture");
    }
    if (tjDecompress2(handle.get(), data, static_cast<unsigned long>(size), inks.get(), width,
                      4 * width, height, TJPF_CMYK, flags) != 0) {
      return JpegError(handle.get(), "the JPEG picture data is damaged");
    }
    const uint8_t* in = inks.get();
    uint8_t* out = image.Data();
    const std::size_t pixels = std::size_t{static_cast<uint32_t>(width)} * height;
    for (std::size_t i = 0; i < pixels; ++i, in += 4, out += 3) {
      const unsigned k = in[3];
      out[0] = static_cast<uint8_t>((in[2] * k + 127) / 255);
      out[1] = static_cast<uint8_t>((in[1] * k + 127) / 255);
      out[2] = static_cast<uint8_t>((in[0] * k + 127) / 255);
    }
  }
  image.SetBitDepth(gray ? 8 : cmyk ? 32 : 24);
  return image;
}

Result<std::vector<uint8_t>> EncodeJpeg(const ZelImage& image, int32_t quality) {
  const Handle handle(tjInitCompress());
  if (!handle) return Fail(ErrorCode::kOutOfMemory, "not enough memory to encode a JPEG file");
  const bool gray = image.ColorMode() == ZelImage::kGray;
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  // Baseline, the accurate integer DCT, standard Huffman tables; colour in 4:2:0.
  const int failed = tjCompress2(
      handle.get(), image.Data(), image.Width(), static_cast<int>(image.Stride()), image.Height(),
      gray ? TJPF_GRAY : TJPF_BGR, &buffer, &length, gray ? TJSAMP_GRAY : TJSAMP_420, quality, 0);
  const std::unique_ptr<unsigned char, decltype(&tjFree)> owned(buffer, &tjFree);
  if (failed != 0) {
    return Fail(ErrorCode::kCannotWrite, std::string("cannot encode the picture as JPEG (") +
                                             tjGetErrorStr2(handle.get()) + ")");
  }
  return std::vector<uint8_t>(buffer, buffer + length);
}

}  // namespace zel::formats
