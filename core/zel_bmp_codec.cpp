#include <zel/zel_bmp_codec.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace zel::bmp {

bool ByteSource::ReadAt(uint64_t offset, Parts parts) {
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

bool MemorySink::Write(ConstParts parts) {
  for (const ConstPart& part : parts) bytes_.insert(bytes_.end(), part.data, part.data + part.size);
  return true;
}

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kMaxHeaderSize = 124;
// Parts handed to one scattered read or gathered write: the system takes at
// most 1024 a call.
constexpr std::size_t kPartsPerBatch = 1024;
// Bytes of file data converted at a time when rows are not read straight into
// the image, and the size of the buffer short rows are packed into.
constexpr std::size_t kChunkBytes = 256 * 1024;
// Stored rows shorter than this go through a buffer of whole rows, so that the
// cost of a read or write call and of a part is shared by many rows; longer
// rows move straight between the file and the image, a part each.
constexpr std::size_t kBufferRowsBelow = 1024;
// The buffer short rows are read through: small enough to stay in the cache
// and to come from the heap without fresh pages on every load (a save packs
// them into a chunk, which needs fewer calls).
constexpr std::size_t kShortRowBufferBytes = 64 * 1024;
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
  // OS/2 2.x headers give compressions 3 and 4 meanings of their own (Huffman
  // 1D and RLE24) and know none past 4; the Windows headers read them as bit
  // fields and JPEG.
  const bool os2 = header_size == 16 || header_size == 64;
  const Result unknown =
      Fail(ZelFileError::kUnsupported, "the compression method is not supported");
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
      if (os2) {
        return h.compression == kBitFields
                   ? Fail(ZelFileError::kUnsupported, "Huffman compression is not supported")
                   : unknown;
      }
      if (h.bits != 16 && h.bits != 32) {
        return Fail(ZelFileError::kUnsupported, "bit fields need 16 or 32 bits per pixel");
      }
      h.layout = Layout::kBitFields;
      return {};
    case kJpegOrRle24:
      if (!os2) {
        return Fail(ZelFileError::kUnsupported, "an embedded JPEG picture is not supported");
      }
      if (h.bits != 24) {
        return Fail(ZelFileError::kUnsupported,
                    "the RLE compression does not fit the bits per pixel");
      }
      h.layout = Layout::kRle;
      return {};
    case kPng:
      if (os2) return unknown;
      return Fail(ZelFileError::kUnsupported, "an embedded PNG picture is not supported");
    default:
      return unknown;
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

// Copies `rows` rows of `bytes` bytes from rows `in_step` apart to rows
// `out_step` apart. The widths of one-pixel-wide pictures get loops of their
// own: a call of memcpy for each of 2^28 one-byte rows would cost more than the
// copy.
void CopyRows(const uint8_t* in, std::ptrdiff_t in_step, uint8_t* out, std::ptrdiff_t out_step,
              std::size_t bytes, std::size_t rows) {
  switch (bytes) {
    case 1:
      for (std::size_t i = 0; i < rows; ++i, in += in_step, out += out_step) out[0] = in[0];
      return;
    case 3:
      for (std::size_t i = 0; i < rows; ++i, in += in_step, out += out_step) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
      }
      return;
    default:
      for (std::size_t i = 0; i < rows; ++i, in += in_step, out += out_step) {
        std::memcpy(out, in, bytes);
      }
      return;
  }
}

// Turns `count` stored pixels into image pixels; `in` holds the first one at
// its first bit.
void ConvertPixels(const Header& h, const uint8_t* in, uint8_t* out, std::size_t count) {
  switch (h.layout) {
    case Layout::kPalette: {
      const int bits = h.bits;
      const unsigned mask = (1u << bits) - 1;
      for (std::size_t x = 0; x < count; ++x) {
        const uint64_t bit = uint64_t{x} * bits;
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
        for (std::size_t x = 0; x < count; ++x, in += 4, out += 3) std::memcpy(out, in, 3);
        return;
      }
      for (std::size_t x = 0; x < count; ++x, out += 3) {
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
      std::memcpy(out, in, count * 3);
      return;
    case Layout::kRle:
      return;
  }
}

// The image row that stored row `file_row` fills.
int32_t FileRowToImageRow(const Header& h, int32_t file_row) {
  return h.top_down ? file_row : h.height - 1 - file_row;
}

// Bytes of `rows` stored rows that hold pixels: the last
// row of the picture may lack its padding.
uint64_t StoredBytes(const Header& h, int32_t rows) {
  const uint64_t pixel_bytes = (uint64_t{static_cast<uint32_t>(h.width)} * h.bits + 7) / 8;
  return h.row_bytes * static_cast<uint32_t>(rows - 1) + pixel_bytes;
}

// Rows whose stored bytes are the image's bytes (8-bit gray, 24-bit). Long rows
// are read straight into the image, many rows a call, with the padding dropped;
// short ones a buffer of whole rows at a time and copied out.
Result ReadRowsDirect(ByteSource& source, const Header& h, ZelImage& image) {
  const std::size_t payload = static_cast<std::size_t>(image.Stride());
  const std::size_t pad = static_cast<std::size_t>(h.row_bytes) - payload;
  const std::ptrdiff_t out_step = h.top_down ? image.Stride() : -image.Stride();
  const Result ended = Fail(ZelFileError::kDamaged, "the pixel data ends early");
  if (h.row_bytes < kBufferRowsBelow) {
    const int32_t rows_per_chunk = static_cast<int32_t>(
        std::min<uint64_t>(kShortRowBufferBytes / h.row_bytes, static_cast<uint64_t>(h.height)));
    const std::unique_ptr<uint8_t[]> chunk(
        new uint8_t[static_cast<std::size_t>(rows_per_chunk) * h.row_bytes]);
    for (int32_t first = 0; first < h.height; first += rows_per_chunk) {
      const int32_t rows = std::min(rows_per_chunk, h.height - first);
      const uint64_t offset = h.data_offset + uint64_t{static_cast<uint32_t>(first)} * h.row_bytes;
      if (!source.ReadAt(offset, chunk.get(), StoredBytes(h, rows))) return ended;
      CopyRows(chunk.get(), static_cast<std::ptrdiff_t>(h.row_bytes),
               image.Row(FileRowToImageRow(h, first)), out_step, payload,
               static_cast<std::size_t>(rows));
    }
  } else {
    std::array<uint8_t, 4> pad_sink{};
    std::vector<Part> parts;
    parts.reserve(kPartsPerBatch);
    for (int32_t first = 0; first < h.height;) {
      parts.clear();
      int32_t row = first;
      for (; row < h.height && parts.size() + 2 <= kPartsPerBatch; ++row) {
        uint8_t* out = image.Row(FileRowToImageRow(h, row));
        if (!parts.empty() && parts.back().data + parts.back().size == out) {
          parts.back().size += payload;  // top-down rows without padding: one part
        } else {
          parts.push_back({out, payload});
        }
        if (pad != 0 && row + 1 < h.height) parts.push_back({pad_sink.data(), pad});
      }
      if (!source.ReadAt(h.data_offset + uint64_t{static_cast<uint32_t>(first)} * h.row_bytes,
                         parts)) {
        return ended;
      }
      first = row;
    }
  }
  if (h.layout == Layout::kPalette) {
    const std::array<uint8_t, 256>& lut = h.gray_lut;
    bool identity = true;
    for (int i = 0; i < 256 && identity; ++i) identity = lut[i] == i;
    if (!identity) {
      // The rows lie end to end, so one pass covers the picture.
      uint8_t* p = image.Data();
      for (std::size_t i = 0, n = image.ByteSize(); i < n; ++i) p[i] = lut[p[i]];
    }
  }
  return {};
}

// Other uncompressed rows are read a chunk of rows at a time and converted; a
// row longer than a chunk is read and converted in pieces.
Result ReadRowsConverted(ByteSource& source, const Header& h, ZelImage& image) {
  const Result ended = Fail(ZelFileError::kDamaged, "the pixel data ends early");
  const std::size_t channels = static_cast<std::size_t>(image.Channels());
  if (h.row_bytes > kChunkBytes) {
    // Pieces start at a multiple of 8 pixels, so every piece starts on a byte.
    const uint64_t piece_pixels = kChunkBytes * 8 / static_cast<uint32_t>(h.bits) / 8 * 8;
    std::vector<uint8_t> chunk(kChunkBytes);
    const uint64_t width = static_cast<uint32_t>(h.width);
    for (int32_t row = 0; row < h.height; ++row) {
      uint8_t* out = image.Row(FileRowToImageRow(h, row));
      const uint64_t row_offset =
          h.data_offset + uint64_t{static_cast<uint32_t>(row)} * h.row_bytes;
      for (uint64_t x = 0; x < width; x += piece_pixels) {
        const uint64_t count = std::min(piece_pixels, width - x);
        const uint64_t begin = x * static_cast<uint32_t>(h.bits) / 8;
        const uint64_t end = ((x + count) * static_cast<uint32_t>(h.bits) + 7) / 8;
        if (!source.ReadAt(row_offset + begin, chunk.data(),
                           static_cast<std::size_t>(end - begin))) {
          return ended;
        }
        ConvertPixels(h, chunk.data(), out + x * channels, static_cast<std::size_t>(count));
      }
    }
    return {};
  }
  const int32_t rows_per_chunk = static_cast<int32_t>(
      std::min<uint64_t>(kChunkBytes / h.row_bytes, static_cast<uint64_t>(h.height)));
  std::vector<uint8_t> chunk(static_cast<std::size_t>(rows_per_chunk * h.row_bytes));
  const std::ptrdiff_t out_step = h.top_down ? image.Stride() : -image.Stride();
  const std::size_t width = static_cast<uint32_t>(h.width);
  for (int32_t first = 0; first < h.height; first += rows_per_chunk) {
    const int32_t rows = std::min(rows_per_chunk, h.height - first);
    const uint64_t offset = h.data_offset + uint64_t{static_cast<uint32_t>(first)} * h.row_bytes;
    if (!source.ReadAt(offset, chunk.data(), StoredBytes(h, rows))) return ended;
    const uint8_t* in = chunk.data();
    uint8_t* out = image.Row(FileRowToImageRow(h, first));
    for (int32_t i = 0; i < rows; ++i, in += h.row_bytes, out += out_step) {
      ConvertPixels(h, in, out, width);
    }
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
    return ReadRowsDirect(source, h, image);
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
  // packed into a buffer of whole rows whose padding stays zero; long rows go
  // out in place, a part each, many rows a call.
  const std::size_t pad = row_bytes - payload;
  const Result write_failed = Fail(ZelFileError::kCannotWrite, "the data could not be written");
  std::vector<ConstPart> parts;
  parts.reserve(kPartsPerBatch);
  parts.push_back({header.data(), data_offset});
  if (row_bytes < kBufferRowsBelow) {
    const int32_t rows_per_chunk =
        static_cast<int32_t>(std::min<uint64_t>(kChunkBytes / row_bytes, uint64_t(height)));
    // Rows sit at the same places in every batch: padding zeroed once stays so.
    const std::size_t chunk_bytes = std::size_t{row_bytes} * static_cast<uint32_t>(rows_per_chunk);
    const std::unique_ptr<uint8_t[]> chunk(new uint8_t[chunk_bytes]);
    if (pad != 0) std::memset(chunk.get(), 0, chunk_bytes);
    for (int32_t row = 0; row < height; row += rows_per_chunk) {
      const int32_t rows = std::min(rows_per_chunk, height - row);
      CopyRows(image.Row(height - 1 - row), -image.Stride(), chunk.get(), row_bytes, payload,
               static_cast<std::size_t>(rows));
      parts.push_back({chunk.get(), std::size_t{row_bytes} * static_cast<uint32_t>(rows)});
      if (!sink.Write(parts)) return write_failed;
      parts.clear();
    }
    return {};
  }
  static constexpr std::array<uint8_t, 4> kZeros{};
  for (int32_t row = 0; row < height; ++row) {
    parts.push_back({image.Row(height - 1 - row), payload});
    if (pad != 0) parts.push_back({kZeros.data(), pad});
    if (parts.size() + 2 > kPartsPerBatch || row + 1 == height) {
      if (!sink.Write(parts)) return write_failed;
      parts.clear();
    }
  }
  return {};
}

}  // namespace zel::bmp
