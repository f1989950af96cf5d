// PNG through libpng. libpng reports errors by longjmp; its setjmp sits in
// small functions whose frames, like those of the callbacks libpng calls, hold
// plain data only, so a jump skips no C++ destructor. Everything owning memory
// lives in the callers.
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "zel_formats_internal.h"

namespace zel::formats {
namespace {

// Deflate turns at most 1032 bytes into one (258-byte matches of 2 bits), so a
// file holds at least that share of the filtered rows it declares; a header
// that asks for more is refused before the picture is allocated.
constexpr uint64_t kMaxInflateRatio = 1032;

// What libpng's callbacks reach: plain data only.
struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const uint8_t* data = nullptr;  // reading: the file
  std::size_t size = 0;
  std::size_t position = 0;
  uint8_t* out = nullptr;  // writing: malloc'ed, grown as written
  std::size_t out_size = 0;
  std::size_t out_capacity = 0;
  char message[256] = "";
};

PngState* State(png_structp png) { return static_cast<PngState*>(png_get_error_ptr(png)); }

void OnError(png_structp png, png_const_charp message) {
  std::snprintf(State(png)->message, sizeof State(png)->message, "%s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep out, png_size_t count) {
  PngState* state = State(png);
  if (count > state->size - state->position) png_error(png, "the PNG file ends early");
  std::memcpy(out, state->data + state->position, count);
  state->position += count;
}

void WriteBytes(png_structp png, png_bytep bytes, png_size_t count) {
  PngState* state = State(png);
  if (count > state->out_capacity - state->out_size) {
    std::size_t capacity = state->out_capacity < 65536 ? 65536 : state->out_capacity * 2;
    while (capacity - state->out_size < count) capacity *= 2;
    auto* grown = static_cast<uint8_t*>(std::realloc(state->out, capacity));
    if (grown == nullptr) png_error(png, "not enough memory for the encoded PNG file");
    state->out = grown;
    state->out_capacity = capacity;
  }
  std::memcpy(state->out + state->out_size, bytes, count);
  state->out_size += count;
}

void Flush(png_structp) {}

struct Header {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int color_type = 0;
  int interlace = 0;
  int palette_size = 0;
  png_colorp palette = nullptr;
};

bool ReadHeader(PngState* state, Header* header) {
  if (setjmp(png_jmpbuf(state->png))) return false;
  png_read_info(state->png, state->info);
  png_get_IHDR(state->png, state->info, &header->width, &header->height, &header->bit_depth,
               &header->color_type, &header->interlace, nullptr, nullptr);
  if (header->color_type == PNG_COLOR_TYPE_PALETTE &&
      png_get_PLTE(state->png, state->info, &header->palette, &header->palette_size) == 0) {
    png_error(state->png, "the palette is missing");
  }
  return true;
}

// Sets the conversions to 8-bit samples in `channels` (1 gray, 3 B, G, R; a
// palette of grays gives its indices, one a byte) and reads every row.
bool ReadRows(PngState* state, const Header* header, int channels, png_bytepp rows) {
  if (setjmp(png_jmpbuf(state->png))) return false;
  png_structp png = state->png;
  if (header->bit_depth == 16) png_set_strip_16(png);  // the top 8 bits
  // Alpha is dropped, also that a transparency chunk gives a palette or gray.
  png_set_strip_alpha(png);
  if (header->color_type == PNG_COLOR_TYPE_GRAY && header->bit_depth < 8) {
    png_set_expand_gray_1_2_4_to_8(png);  // scaled to 0..255
  }
  if (header->color_type == PNG_COLOR_TYPE_PALETTE) {
    if (channels == 1) {
      png_set_packing(png);
    } else {
      png_set_palette_to_rgb(png);
    }
  }
  if (channels == 3) png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, state->info);
  if (png_get_channels(png, state->info) != channels ||
      png_get_rowbytes(png, state->info) != std::size_t{header->width} * channels) {
    png_error(png, "the rows do not convert to 8-bit samples");
  }
  png_read_image(png, rows);
  return true;
}

bool WriteRows(PngState* state, png_uint_32 width, png_uint_32 height, bool color, int level,
               png_bytepp rows) {
  if (setjmp(png_jmpbuf(state->png))) return false;
  png_structp png = state->png;
  png_set_write_fn(png, state, WriteBytes, Flush);
  png_set_IHDR(png, state->info, width, height, 8, color ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, level);
  // zlib's default strategy, as OpenCV and Pillow write at a level given.
  png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  // Each row with the filter that leaves the smallest sum of magnitudes.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  if (color) png_set_bgr(png);
  png_write_info(png, state->info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

class ReadStruct {
 public:
  explicit ReadStruct(PngState& state) : state_(state) {
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    if (state.png != nullptr) state.info = png_create_info_struct(state.png);
  }
  ~ReadStruct() { png_destroy_read_struct(&state_.png, &state_.info, nullptr); }
  ReadStruct(const ReadStruct&) = delete;
  ReadStruct& operator=(const ReadStruct&) = delete;

 private:
  PngState& state_;
};

class WriteStruct {
 public:
  explicit WriteStruct(PngState& state) : state_(state) {
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    if (state.png != nullptr) state.info = png_create_info_struct(state.png);
  }
  ~WriteStruct() {
    png_destroy_write_struct(&state_.png, &state_.info);
    std::free(state_.out);
  }
  WriteStruct(const WriteStruct&) = delete;
  WriteStruct& operator=(const WriteStruct&) = delete;

 private:
  PngState& state_;
};

Error PngError(const PngState& state, const char* what) {
  const std::string text = state.message;
  ErrorCode code = ErrorCode::kDamaged;
  if (text.find("memory") != std::string::npos) code = ErrorCode::kOutOfMemory;
  return Fail(code, text.empty() ? std::string(what) : std::string(what) + " (" + text + ")");
}

uint64_t FilteredBytes(const Header& header, int channels) {
  const uint64_t row_bits = uint64_t{header.width} * header.bit_depth * channels;
  // Each of the seven passes of an interlaced picture adds a filter byte a row.
  const uint64_t filter_bytes = uint64_t{header.height} * (header.interlace != 0 ? 2 : 1);
  return uint64_t{header.height} * ((row_bits + 7) / 8) + filter_bytes;
}

}  // namespace

Result<ZelImage> DecodePng(const uint8_t* data, std::size_t size, int64_t max_pixels) {
  PngState state;
  state.data = data;
  state.size = size;
  const ReadStruct read(state);
  if (state.png == nullptr || state.info == nullptr) {
    return Fail(ErrorCode::kOutOfMemory, "not enough memory to decode a PNG file");
  }
  png_set_read_fn(state.png, &state, ReadBytes);
  // The picture's size is checked here, against the image's own limit.
  png_set_user_limits(state.png, 0x7FFFFFFF, 0x7FFFFFFF);
  Header header;
  if (!ReadHeader(&state, &header)) return PngError(state, "the PNG header is damaged");

  int file_channels = 1;
  if (header.color_type == PNG_COLOR_TYPE_GRAY_ALPHA) file_channels = 2;
  if (header.color_type == PNG_COLOR_TYPE_RGB) file_channels = 3;
  if (header.color_type == PNG_COLOR_TYPE_RGB_ALPHA) file_channels = 4;
  const bool gray_palette =
      header.color_type == PNG_COLOR_TYPE_PALETTE &&
      IsGrayPalette(&header.palette[0].red, static_cast<std::size_t>(header.palette_size),
                    sizeof(png_color));
  const bool gray = !(header.color_type & PNG_COLOR_MASK_COLOR) || gray_palette;

  ZelImage image = NewPicture();
  if (Status allocated = Allocate(image, header.width, header.height,
                                  gray ? ZelImage::kGray : ZelImage::kColor, max_pixels);
      !allocated) {
    return allocated.error();
  }
  if (FilteredBytes(header, file_channels) > kMaxInflateRatio * size) {
    return Fail(ErrorCode::kDamaged, "the PNG file is too short for the " +
                                         std::to_string(header.width) + " x " +
                                         std::to_string(header.height) + " picture it declares");
  }
  std::vector<png_bytep> rows;
  try {
    rows.resize(header.height);
  } catch (const std::bad_alloc&) {
    return Fail(ErrorCode::kOutOfMemory, "not enough memory to decode the PNG picture");
  }
  for (png_uint_32 y = 0; y < header.height; ++y) rows[y] = image.Row(static_cast<int32_t>(y));
  if (!ReadRows(&state, &header, gray ? 1 : 3, rows.data())) {
    return PngError(state, "the PNG picture data is damaged");
  }
  if (gray_palette) {
    // Indices to their grays; one past the palette is black.
    uint8_t grays[256] = {};
    for (int i = 0; i < header.palette_size && i < 256; ++i) grays[i] = header.palette[i].red;
    uint8_t* pixels = image.Data();
    for (std::size_t i = 0; i < image.ByteSize(); ++i) pixels[i] = grays[pixels[i]];
  }
  const int depth = header.color_type == PNG_COLOR_TYPE_PALETTE ? header.bit_depth
                                                                : header.bit_depth * file_channels;
  if (depth <= 32) image.SetBitDepth(depth);
  return image;
}

Result<std::vector<uint8_t>> EncodePng(const ZelImage& image, int32_t compression) {
  PngState state;
  const WriteStruct write(state);
  if (state.png == nullptr || state.info == nullptr) {
    return Fail(ErrorCode::kOutOfMemory, "not enough memory to encode a PNG file");
  }
  std::vector<png_bytep> rows;
  try {
    rows.resize(static_cast<std::size_t>(image.Height()));
  } catch (const std::bad_alloc&) {
    return Fail(ErrorCode::kOutOfMemory, "not enough memory to encode the picture as PNG");
  }
  // libpng copies each row before it converts it: the picture is only read.
  for (int32_t y = 0; y < image.Height(); ++y) rows[y] = const_cast<png_bytep>(image.Row(y));
  if (!WriteRows(&state, static_cast<png_uint_32>(image.Width()),
                 static_cast<png_uint_32>(image.Height()), image.ColorMode() == ZelImage::kColor,
                 compression, rows.data())) {
    const Error error = PngError(state, "cannot encode the picture as PNG");
    return Fail(
        error.code == ErrorCode::kOutOfMemory ? ErrorCode::kOutOfMemory : ErrorCode::kCannotWrite,
        error.reason);
  }
  try {
    return std::vector<uint8_t>(state.out, state.out + state.out_size);
  } catch (const std::bad_alloc&) {
    return Fail(ErrorCode::kOutOfMemory, "not enough memory for the encoded PNG file");
  }
}

}  // namespace zel::formats
