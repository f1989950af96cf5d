#include <zel/zel_bmp_codec.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

namespace zel_bmp {

bool ByteSource::ReadAt(uint64_t offset, std::span<const Part> parts) {
  for (const Part& part : parts) {
    if (!ReadAt(offset, part.data, part.size)) return false;
    offset += part.size;
  }
  return true;
}

bool MemorySource::ReadAt(uint64_t offset, uint8_t* data, std::size_t size) {
  if (offset > size_ || size > size_ - offset) return false;
  if (size != 0) std::memcpy(data, data_ + offset, size);
  return true;
}

bool MemorySink::Write(std::span<const ConstPart> parts) {
  for (const ConstPart& part : parts) bytes_.insert(bytes_.end(), part.data, part.data + part.size);
  return true;
}

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kMaxHeaderSize = 124;
// Rows handed to one scattered read or gathered write: two parts a row (the
// pixels and the padding) stay within the system's limit of 1024 parts a call.
constexpr int32_t kRowsPerBatch = 512;
// Bytes of file data converted at a time when rows are not read straight into
// the image.
constexpr std::size_t kChunkBytes = 64 * 1024;
// Rows shorter than this are packed into chunks before they are written.
constexpr std::size_t kPackRowsBelow = 4096;
// An RLE run of 255 pixels takes 2 bytes, so even a picture of one colour
// needs about a byte per 128 pixels. A file far smaller than that for its
// declared size is refused before the image is allocated; the allowance lets
// small pictures that are mostly skipped with delta codes through.
constexpr uint64_t kRleMaxPixelsPerByte = 256;
constexpr uint64_t kRleSmallPicture = uint64_t{1} << 16;

enum Compression : uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitFields = 3,    // Huffman 1D in OS/2 2.x files
  kJpegOrRle24 = 4,  // JPEG in Windows files, RLE24 in OS/2 2.x files
  kPng = 5,
  kAlphaBitFields = 6,
};

enum class Layout { kPalette, kBitFields, kRgb24, kRle };

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

Result Fail(ZelFileError error, const char* reason) { return Result{error, reason}; }

// One colour channel of a 16 or 32-bit pixel, scaled from its own width to 8
// bits with rounding (a 5-bit 31 becomes 255, a 1-bit 1 becomes 255).
class Channel {
 public:
  void Set(uint32_t mask) {
    mask_ = mask;
    shift_ = mask == 0 ? 0 : std::countr_zero(mask);
    bits_ = std::popcount(mask);
    lut_.clear();
    if (bits_ == 0 || bits_ > 16) return;
    const uint32_t max = (uint32_t{1} << bits_) - 1;
    lut_.resize(std::size_t{max} + 1);
    for (uint32_t v = 0; v <= max; ++v) lut_[v] = static_cast<uint8_t>((v * 255u + max / 2) / max);
  }
  // True when the mask's bits are one unbroken run (or there are none).
  bool Contiguous() const { return mask_ == 0 || std::has_single_bit((mask_ >> shift_) + 1ull); }
  bool Empty() const { return mask_ == 0; }
  uint32_t Mask() const { return mask_; }
  uint8_t operator()(uint32_t pixel) const {
    const uint32_t v = (pixel & mask_) >> shift_;
    if (!lut_.empty()) return lut_[v];
    if (bits_ == 0) return 0;
    const uint64_t max = (uint64_t{1} << bits_) - 1;
    return static_cast<uint8_t>((uint64_t{v} * 255u + max / 2) / max);
  }

 private:
  uint32_t mask_ = 0;
  int shift_ = 0;
  int bits_ = 0;
  std::vector<uint8_t> lut_;
};

struct Header {
  int32_t width = 0;
  int32_t height = 0;  // always positive; `top_down` keeps the direction
  bool top_down = false;
  int32_t bits = 0;
  uint32_t compression = kRgb;
  Layout layout = Layout::kPalette;
  uint64_t data_offset = 0;
  uint64_t row_bytes = 0;   // one stored row with its padding
  uint64_t data_bytes = 0;  // uncompressed: every row, the last one's padding optional
  Channel red, green, blue;
  bool gray = false;
  std::array<uint8_t, 256> gray_lut{};     // palette index to gray value
  std::array<uint8_t, 256 * 3> bgr_lut{};  // palette index to B, G, R
};

bool IsKnownHeaderSize(uint32_t size) {
  switch (size) {
    case 12:   // OS/2 1.x
    case 16:   // OS/2 2.x, short form
    case 40:   // Windows 3.x (and OS/2 2.x files that look like it)
    case 52:   // with RGB masks
    case 56:   // with RGBA masks
    case 64:   // OS/2 2.x
    case 108:  // Windows 4
    case 124:  // Windows 5
      return true;
    default:
      return false;
  }
}

Result ChooseLayout(Header& h, uint32_t header_size) {
  const bool os2 = header_size == 16 || header_size == 64;
  switch (h.compression) {
    case kRgb:
      switch (h.bits) {
        case 1:
        case 2:
        case 4:
        case 8:
          h.layout = Layout::kPalette;
          return {};
        case 16:
        case 32:
          h.layout = Layout::kBitFields;
          return {};
        case 24:
          h.layout = Layout::kRgb24;
          return {};
        default:
          return Fail(ZelFileError::kUnsupported, "the number of bits per pixel is not supported");
      }
    case kRle8:
    case kRle4:
      if (h.bits != (h.compression == kRle8 ? 8 : 4)) {
        return Fail(ZelFileError::kUnsupported,
                    "the RLE compression does not fit the bits per pixel");
      }
      h.layout = Layout::kRle;
      return {};
    case kBitFields:
    case kAlphaBitFields:
      if (os2 && h.compression == kBitFields) {
        return Fail(ZelFileError::kUnsupported, "Huffman compression is not supported");
      }
      if (h.bits != 16 && h.bits != 32) {
        return Fail(ZelFileError::kUnsupported, "bit fields need 16 or 32 bits per pixel");
      }
      h.layout = Layout::kBitFields;
      return {};
    case kJpegOrRle24:
      if (h.bits == 24) {
        h.layout = Layout::kRle;
        return {};
      }
      return Fail(ZelFileError::kUnsupported, "an embedded JPEG picture is not supported");
    case kPng:
      return Fail(ZelFileError::kUnsupported, "an embedded PNG picture is not supported");
    default:
      return Fail(ZelFileError::kUnsupported, "the compression method is not supported");
  }
}

Result ReadHeader(ByteSource& source, Header& h) {
  const uint64_t file_size = source.Size();
  std::array<uint8_t, kFileHeaderSize + kMaxHeaderSize> head{};
  if (!source.ReadAt(0, head.data(), 2)) {
    return Fail(ZelFileError::kNotBmp, "the file is too short");
  }
  if (head[0] != 'B' || head[1] != 'M') {
    static constexpr std::array<const char*, 5> kOs2Kinds = {"BA", "CI", "CP", "IC", "PT"};
    for (const char* kind : kOs2Kinds) {
      if (head[0] == kind[0] && head[1] == kind[1]) {
        return Fail(ZelFileError::kUnsupported, "OS/2 bitmap arrays and icons are not supported");
      }
    }
    return Fail(ZelFileError::kNotBmp, "the file does not start with \"BM\"");
  }
  if (!source.ReadAt(0, head.data(), kFileHeaderSize + 4)) {
    return Fail(ZelFileError::kDamaged, "the file ends inside its header");
  }
  const uint32_t header_size = Le32(&head[kFileHeaderSize]);
  if (!IsKnownHeaderSize(header_size)) {
    return Fail(ZelFileError::kUnsupported, "the header size is not one of a known BMP version");
  }
  if (!source.ReadAt(0, head.data(), kFileHeaderSize + header_size)) {
    return Fail(ZelFileError::kDamaged, "the file ends inside its header");
  }
  const uint8_t* info = &head[kFileHeaderSize];

  int64_t width = 0;
  int64_t height = 0;
  uint32_t planes = 0;
  uint32_t colors_used = 0;
  uint32_t entry_size = 4;
  if (header_size == 12) {
    width = Le16(info + 4);
    height = Le16(info + 6);
    planes = Le16(info + 8);
    h.bits = Le16(info + 10);
    entry_size = 3;
  } else {
    width = static_cast<int32_t>(Le32(info + 4));
    height = static_cast<int32_t>(Le32(info + 8));
    planes = Le16(info + 12);
    h.bits = Le16(info + 14);
    if (header_size >= kInfoHeaderSize) {
      h.compression = Le32(info + 16);
      colors_used = Le32(info + 32);
    }
  }
  if (Result r = ChooseLayout(h, header_size); !r.ok()) return r;
  if (planes != 1) return Fail(ZelFileError::kDamaged, "the number of planes is not 1");
  if (width <= 0) return Fail(ZelFileError::kDamaged, "the width is not positive");
  if (height == 0) return Fail(ZelFileError::kDamaged, "the height is 0");
  h.top_down = height < 0;
  height = height < 0 ? -height : height;  // int64: -INT32_MIN does not overflow
  if (h.top_down && h.layout == Layout::kRle) {
    return Fail(ZelFileError::kDamaged, "an RLE picture cannot be stored top-down");
  }
  if (!ZelImage::IsValidSize(width, height)) {
    return Fail(ZelFileError::kTooLarge, "the picture has more pixels than an image can hold");
  }
  h.width = static_cast<int32_t>(width);
  h.height = static_cast<int32_t>(height);

  // Masks: inside the larger headers, or right after a 40-byte one.
  uint64_t palette_offset = kFileHeaderSize + header_size;
  const bool has_masks = h.compression == kBitFields || h.compression == kAlphaBitFields;
  std::array<uint32_t, 3> masks = {0, 0, 0};
  if (has_masks) {
    std::array<uint8_t, 12> extra{};
    const uint8_t* m = info + 40;
    if (header_size < 52) {
      if (!source.ReadAt(palette_offset, extra.data(), extra.size())) {
        return Fail(ZelFileError::kDamaged, "the file ends inside the bit field masks");
      }
      m = extra.data();
      palette_offset += h.compression == kAlphaBitFields ? 16 : 12;
    }
    masks = {Le32(m), Le32(m + 4), Le32(m + 8)};
  } else if (h.bits == 16) {
    masks = {0x7C00, 0x03E0, 0x001F};
  } else if (h.bits == 32) {
    masks = {0xFF0000, 0x00FF00, 0x0000FF};
  }
  if (h.layout == Layout::kBitFields) {
    h.red.Set(masks[0]);
    h.green.Set(masks[1]);
    h.blue.Set(masks[2]);
    for (const Channel* c : {&h.red, &h.green, &h.blue}) {
      if (!c->Contiguous()) {
        return Fail(ZelFileError::kDamaged, "a bit field mask is not contiguous");
      }
      if (h.bits == 16 && c->Mask() > 0xFFFF) {
        return Fail(ZelFileError::kDamaged, "a bit field mask is wider than the pixel");
      }
    }
    if (h.red.Empty() && h.green.Empty() && h.blue.Empty()) {
      return Fail(ZelFileError::kDamaged, "every colour bit field mask is empty");
    }
  }

  h.data_offset = Le32(&head[10]);
  if (h.data_offset < palette_offset) {
    return Fail(ZelFileError::kDamaged, "the pixel data would overlap the header");
  }
  if (h.data_offset > file_size) {
    return Fail(ZelFileError::kDamaged, "the pixel data would start past the end of the file");
  }
  if (uint64_t{colors_used} * entry_size > file_size - std::min(file_size, palette_offset)) {
    return Fail(ZelFileError::kDamaged, "the palette is larger than the file");
  }

  if (h.bits <= 8) {
    // Only the entries that fit before the pixel data are read; indices past
    // the palette give black.
    uint64_t count = colors_used != 0 && header_size != 12 ? colors_used : 1u << h.bits;
    count = std::min<uint64_t>(count, 1u << h.bits);
    count = std::min<uint64_t>(count, (h.data_offset - palette_offset) / entry_size);
    if (count == 0) return Fail(ZelFileError::kDamaged, "the palette is missing");
    std::array<uint8_t, 256 * 4> entries{};
    if (!source.ReadAt(palette_offset, entries.data(), count * entry_size)) {
      return Fail(ZelFileError::kDamaged, "the file ends inside the palette");
    }
    h.gray = true;
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t* e = &entries[i * entry_size];
      std::memcpy(&h.bgr_lut[i * 3], e, 3);
      h.gray_lut[i] = e[0];
      h.gray = h.gray && e[0] == e[1] && e[1] == e[2];
    }
  }

  const uint64_t pixel_bits = uint64_t{static_cast<uint32_t>(h.width)} * h.bits;
  h.row_bytes = (pixel_bits + 31) / 32 * 4;
  const uint64_t available = file_size - h.data_offset;
  if (h.layout == Layout::kRle) {
    const uint64_t pixels = uint64_t{static_cast<uint32_t>(h.width)} * h.height;
    if (pixels > kRleSmallPicture &&
        (pixels - kRleSmallPicture) / kRleMaxPixelsPerByte > available) {
      return Fail(ZelFileError::kDamaged, "the file is far too short for its compressed picture");
    }
  } else {
    // The last row's padding may be missing: some writers leave it out.
    h.data_bytes = h.row_bytes * (h.height - 1) + (pixel_bits + 7) / 8;
    if (h.data_bytes > available) return Fail(ZelFileError::kDamaged, "the pixel data ends early");
  }
  return {};
}

// Reads a run of bytes front to back through a small buffer.
class StreamReader {
 public:
  StreamReader(ByteSource& source, uint64_t begin, uint64_t end)
      : source_(source),
        next_(begin),
        end_(end),
        buffer_(std::min<uint64_t>(end - begin, kChunkBytes)) {}
  bool Byte(uint8_t& value) {
    if (head_ == tail_ && !Refill()) return false;
    value = buffer_[head_++];
    return true;
  }

 private:
  bool Refill() {
    const std::size_t n =
        static_cast<std::size_t>(std::min<uint64_t>(buffer_.size(), end_ - next_));
    if (n == 0 || !source_.ReadAt(next_, buffer_.data(), n)) return false;
    next_ += n;
    head_ = 0;
    tail_ = n;
    return true;
  }

  ByteSource& source_;
  uint64_t next_;
  uint64_t end_;
  std::vector<uint8_t> buffer_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

// Decodes RLE8, RLE4 and RLE24 data into a zero-filled image. Runs past the
// right edge are clipped, and so are deltas past the edges; pixels the
// stream skips stay 0 (black).
Result DecodeRle(ByteSource& source, const Header& h, ZelImage& image) {
  StreamReader in(source, h.data_offset, source.Size());
  const int64_t width = h.width;
  const bool rle24 = h.bits == 24;
  const bool rle4 = h.bits == 4;
  int64_t x = 0;
  int64_t row = 0;  // counted from the bottom
  auto put_index = [&](uint8_t index) {
    if (x < width && row < h.height) {
      uint8_t* out = image.Row(static_cast<int32_t>(h.height - 1 - row));
      if (h.gray) {
        out[x] = h.gray_lut[index];
      } else {
        std::memcpy(out + x * 3, &h.bgr_lut[index * 3u], 3);
      }
    }
    ++x;
  };
  auto put_bgr = [&](const uint8_t* bgr) {
    if (x < width && row < h.height) {
      std::memcpy(image.Row(static_cast<int32_t>(h.height - 1 - row)) + x * 3, bgr, 3);
    }
    ++x;
  };
  const Result truncated = Fail(ZelFileError::kDamaged, "the compressed data ends early");
  while (row < h.height) {
    uint8_t count = 0;
    uint8_t code = 0;
    if (!in.Byte(count)) return truncated;
    if (count > 0) {
      // A run of `count` pixels of one value (two alternating ones in RLE4).
      if (rle24) {
        std::array<uint8_t, 3> bgr{};
        if (!in.Byte(bgr[0]) || !in.Byte(bgr[1]) || !in.Byte(bgr[2])) return truncated;
        for (int i = 0; i < count && x < width; ++i) put_bgr(bgr.data());
      } else {
        if (!in.Byte(code)) return truncated;
        for (int i = 0; i < count && x < width; ++i) {
          put_index(rle4 ? ((i & 1) ? code & 0x0F : code >> 4) : code);
        }
      }
      x = std::min<int64_t>(x, width);
      continue;
    }
    if (!in.Byte(code)) return truncated;
    if (code == 0) {  // end of line
      x = 0;
      ++row;
    } else if (code == 1) {  // end of bitmap
      break;
    } else if (code == 2) {  // delta
      uint8_t dx = 0;
      uint8_t dy = 0;
      if (!in.Byte(dx) || !in.Byte(dy)) return truncated;
      x = std::min<int64_t>(x + dx, width);
      row += dy;
    } else {  // `code` literal pixels, padded to an even number of bytes
      const int pixels = code;
      int bytes = 0;
      if (rle24) {
        for (int i = 0; i < pixels; ++i) {
          std::array<uint8_t, 3> bgr{};
          if (!in.Byte(bgr[0]) || !in.Byte(bgr[1]) || !in.Byte(bgr[2])) return truncated;
          put_bgr(bgr.data());
        }
        bytes = pixels * 3;
      } else if (rle4) {
        uint8_t pair = 0;
        for (int i = 0; i < pixels; ++i) {
          if ((i & 1) == 0 && !in.Byte(pair)) return truncated;
          put_index((i & 1) ? pair & 0x0F : pair >> 4);
        }
        bytes = (pixels + 1) / 2;
      } else {
        for (int i = 0; i < pixels; ++i) {
          uint8_t index = 0;
          if (!in.Byte(index)) return truncated;
          put_index(index);
        }
        bytes = pixels;
      }
      x = std::min<int64_t>(x, width);
      uint8_t pad = 0;
      if ((bytes & 1) != 0 && !in.Byte(pad)) return truncated;
    }
  }
  return {};
}

// Turns one stored row into an image row.
void ConvertRow(const Header& h, const uint8_t* in, uint8_t* out) {
  const int32_t width = h.width;
  switch (h.layout) {
    case Layout::kPalette: {
      const int bits = h.bits;
      const unsigned mask = (1u << bits) - 1;
      for (int32_t x = 0; x < width; ++x) {
        const uint64_t bit = uint64_t{static_cast<uint32_t>(x)} * bits;
        const unsigned index = (in[bit / 8] >> (8 - bits - bit % 8)) & mask;
        if (h.gray) {
          out[x] = h.gray_lut[index];
        } else {
          std::memcpy(out + 3 * x, &h.bgr_lut[index * 3], 3);
        }
      }
      return;
    }
    case Layout::kBitFields:
      if (h.bits == 32 && h.red.Mask() == 0xFF0000 && h.green.Mask() == 0xFF00 &&
          h.blue.Mask() == 0xFF) {
        for (int32_t x = 0; x < width; ++x, in += 4, out += 3) std::memcpy(out, in, 3);
        return;
      }
      for (int32_t x = 0; x < width; ++x, out += 3) {
        uint32_t pixel = 0;
        if (h.bits == 16) {
          pixel = Le16(in);
          in += 2;
        } else {
          pixel = Le32(in);
          in += 4;
        }
        out[0] = h.blue(pixel);
        out[1] = h.green(pixel);
        out[2] = h.red(pixel);
      }
      return;
    case Layout::kRgb24:
      std::memcpy(out, in, std::size_t{static_cast<uint32_t>(width)} * 3);
      return;
    case Layout::kRle:
      return;
  }
}

bool IsIdentity(const std::array<uint8_t, 256>& lut) {
  for (int i = 0; i < 256; ++i) {
    if (lut[i] != i) return false;
  }
  return true;
}

// The stored row that lands in image row `y`.
int32_t FileRowToImageRow(const Header& h, int32_t file_row) {
  return h.top_down ? file_row : h.height - 1 - file_row;
}

// Rows whose stored bytes are the image's bytes (8-bit gray, 24-bit) are read
// straight into the image, many rows a call, with the padding dropped.
Result ReadRowsInPlace(ByteSource& source, const Header& h, ZelImage& image) {
  const std::size_t payload = static_cast<std::size_t>(image.Stride());
  const std::size_t pad = static_cast<std::size_t>(h.row_bytes) - payload;
  std::array<uint8_t, 4> pad_sink{};
  std::vector<Part> parts;
  parts.reserve(2 * kRowsPerBatch);
  for (int32_t first = 0; first < h.height; first += kRowsPerBatch) {
    const int32_t last = std::min(h.height, first + kRowsPerBatch);
    parts.clear();
    for (int32_t row = first; row < last; ++row) {
      parts.push_back({image.Row(FileRowToImageRow(h, row)), payload});
      if (pad != 0 && row + 1 < h.height) parts.push_back({pad_sink.data(), pad});
    }
    if (!source.ReadAt(h.data_offset + uint64_t{static_cast<uint32_t>(first)} * h.row_bytes,
                       parts)) {
      return Fail(ZelFileError::kDamaged, "the pixel data ends early");
    }
  }
  if (h.layout == Layout::kPalette && !IsIdentity(h.gray_lut)) {
    for (int32_t y = 0; y < h.height; ++y) {
      uint8_t* row = image.Row(y);
      for (std::size_t x = 0; x < payload; ++x) row[x] = h.gray_lut[row[x]];
    }
  }
  return {};
}

// Other uncompressed rows are read a chunk of rows at a time and converted.
Result ReadRowsConverted(ByteSource& source, const Header& h, ZelImage& image) {
  const uint64_t rows_per_chunk =
      std::clamp<uint64_t>(kChunkBytes / h.row_bytes, 1, static_cast<uint64_t>(h.height));
  std::vector<uint8_t> chunk(static_cast<std::size_t>(rows_per_chunk * h.row_bytes));
  for (int32_t first = 0; first < h.height;) {
    const uint64_t begin = uint64_t{static_cast<uint32_t>(first)} * h.row_bytes;
    const std::size_t bytes =
        static_cast<std::size_t>(std::min<uint64_t>(chunk.size(), h.data_bytes - begin));
    if (!source.ReadAt(h.data_offset + begin, chunk.data(), bytes)) {
      return Fail(ZelFileError::kDamaged, "the pixel data ends early");
    }
    const int32_t rows = static_cast<int32_t>(
        std::min<uint64_t>(rows_per_chunk, static_cast<uint64_t>(h.height - first)));
    for (int32_t i = 0; i < rows; ++i) {
      ConvertRow(h, chunk.data() + i * h.row_bytes, image.Row(FileRowToImageRow(h, first + i)));
    }
    first += rows;
  }
  return {};
}

Result DecodePixels(ByteSource& source, const Header& h, ZelImage& image) {
  const bool gray = h.layout != Layout::kBitFields && h.bits <= 8 && h.gray;
  if (!image.Reset(h.width, h.height, gray ? ZelImage::kGray : ZelImage::kColor)) {
    return Fail(ZelFileError::kTooLarge, "the picture has more pixels than an image can hold");
  }
  image.SetBitDepth(h.bits);
  if (h.layout == Layout::kRle) {
    image.Fill(0);
    return DecodeRle(source, h, image);
  }
  if (h.layout == Layout::kRgb24 || (h.layout == Layout::kPalette && h.bits == 8 && gray)) {
    return ReadRowsInPlace(source, h, image);
  }
  return ReadRowsConverted(source, h, image);
}

}  // namespace

Result DecodeBmp(ByteSource& source, ZelImage& image) {
  Header header;
  if (Result r = ReadHeader(source, header); !r.ok()) return r;
  // Decode into the image itself and put the old picture back on failure.
  ZelImage previous(std::move(image));
  Result result;
  try {
    result = DecodePixels(source, header, image);
  } catch (const std::bad_alloc&) {
    result = Fail(ZelFileError::kTooLarge, "there is not enough memory for the picture");
  }
  if (!result.ok()) image = std::move(previous);
  return result;
}

uint64_t EncodedSize(int32_t width, int32_t height, int32_t color_mode) {
  const uint64_t channels = color_mode == ZelImage::kColor ? 3 : 1;
  const uint64_t row_bytes = (uint64_t{static_cast<uint32_t>(width)} * channels + 3) / 4 * 4;
  const uint64_t palette = channels == 1 ? 256 * 4 : 0;
  return kFileHeaderSize + kInfoHeaderSize + palette + row_bytes * static_cast<uint32_t>(height);
}

Result EncodeBmp(const ZelImage& image, ByteSink& sink) {
  const int32_t width = image.Width();
  const int32_t height = image.Height();
  if (width <= 0 || height <= 0 || image.Data() == nullptr) {
    return Fail(ZelFileError::kCannotWrite, "the image is empty");
  }
  const bool gray = image.ColorMode() == ZelImage::kGray;
  const uint64_t file_size = EncodedSize(width, height, image.ColorMode());
  if (file_size > UINT32_MAX) {
    return Fail(ZelFileError::kTooLarge, "the picture is too large for a BMP file");
  }
  const std::size_t payload = static_cast<std::size_t>(image.Stride());
  const uint32_t row_bytes = static_cast<uint32_t>((payload + 3) / 4 * 4);
  const uint32_t palette_bytes = gray ? 256 * 4 : 0;
  const uint32_t data_offset = kFileHeaderSize + kInfoHeaderSize + palette_bytes;

  std::array<uint8_t, kFileHeaderSize + kInfoHeaderSize + 256 * 4> header{};
  header[0] = 'B';
  header[1] = 'M';
  Put32(&header[2], static_cast<uint32_t>(file_size));
  Put32(&header[10], data_offset);
  uint8_t* info = &header[kFileHeaderSize];
  Put32(info, kInfoHeaderSize);
  Put32(info + 4, static_cast<uint32_t>(width));
  Put32(info + 8, static_cast<uint32_t>(height));  // positive: bottom-up
  Put16(info + 12, 1);
  Put16(info + 14, gray ? 8 : 24);
  Put32(info + 16, kRgb);
  Put32(info + 20, row_bytes * static_cast<uint32_t>(height));
  Put32(info + 24, 2835);  // 72 dots per inch
  Put32(info + 28, 2835);
  Put32(info + 32, gray ? 256 : 0);
  if (gray) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint8_t* e = &header[data_offset - palette_bytes + 4 * i];
      e[0] = e[1] = e[2] = static_cast<uint8_t>(i);
    }
  }

  // Rows go out bottom-up, each followed by its padding. Short rows are
  // packed into a chunk first (the kernel takes one long piece faster than
  // many short ones); long rows are handed over in place, many rows a call.
  const std::size_t pad = row_bytes - payload;
  const Result write_failed = Fail(ZelFileError::kCannotWrite, "the data could not be written");
  if (row_bytes < kPackRowsBelow) {
    std::vector<uint8_t> chunk(kChunkBytes);
    std::memcpy(chunk.data(), header.data(), data_offset);
    std::size_t used = data_offset;
    for (int32_t row = 0; row < height; ++row) {
      if (used + row_bytes > chunk.size()) {
        const ConstPart part{chunk.data(), used};
        if (!sink.Write(std::span(&part, 1))) return write_failed;
        used = 0;
      }
      std::memcpy(&chunk[used], image.Row(height - 1 - row), payload);
      std::memset(&chunk[used + payload], 0, pad);
      used += row_bytes;
    }
    const ConstPart part{chunk.data(), used};
    return sink.Write(std::span(&part, 1)) ? Result{} : write_failed;
  }
  static constexpr std::array<uint8_t, 4> kZeros{};
  std::vector<ConstPart> parts;
  parts.reserve(2 * kRowsPerBatch + 1);
  parts.push_back({header.data(), data_offset});
  for (int32_t first = 0; first < height; first += kRowsPerBatch) {
    const int32_t last = std::min(height, first + kRowsPerBatch);
    for (int32_t row = first; row < last; ++row) {
      parts.push_back({image.Row(height - 1 - row), payload});
      if (pad != 0) parts.push_back({kZeros.data(), pad});
    }
    if (!sink.Write(parts)) return write_failed;
    parts.clear();
  }
  return {};
}

}  // namespace zel_bmp
