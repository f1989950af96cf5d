/// @file
/// The BMP decoder and encoder, apart from any file: they read from a
/// ByteSource and write to a ByteSink, so files, memory buffers and the fuzzer
/// share one code path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include <zel/zel_file_access.h>
#include <zel/zel_image.h>

namespace zel::bmp {

/// One piece of a scattered read or a gathered write.
struct Part {
  /// First byte to fill.
  uint8_t* data;
  /// Bytes to fill.
  std::size_t size;
};
/// One piece of a gathered write.
struct ConstPart {
  /// First byte to write.
  const uint8_t* data;
  /// Bytes to write.
  std::size_t size;
};

/// A run of `size()` parts from `data()` on, not owned: what a scattered read or
/// a gathered write takes. Made from a pointer and a count, or from any
/// container of parts with data() and size() (std::vector, std::array,
/// C++20's std::span), and usable as one (begin, end, size, indexing).
template <typename T>
class PartSpan {
 public:
  /// No parts.
  constexpr PartSpan() = default;
  /// The `size` parts from `data` on.
  constexpr PartSpan(T* data, std::size_t size) : data_(data), size_(size) {}
  /// The parts a container holds; they must outlive the span.
  template <typename Range,
            typename = std::enable_if_t<
                !std::is_same_v<std::decay_t<Range>, PartSpan> &&
                std::is_convertible_v<decltype(std::declval<const Range&>().data()), T*>>>
  constexpr PartSpan(const Range& parts)  // NOLINT: implicit on purpose
      : data_(parts.data()), size_(parts.size()) {}

  /// The first part.
  constexpr T* data() const { return data_; }
  /// Number of parts.
  constexpr std::size_t size() const { return size_; }
  /// True when there is no part.
  constexpr bool empty() const { return size_ == 0; }
  /// The first part, for range-for.
  constexpr T* begin() const { return data_; }
  /// Past the last part.
  constexpr T* end() const { return data_ + size_; }
  /// Part `i`, below size().
  constexpr T& operator[](std::size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};
/// The parts of a scattered read.
using Parts = PartSpan<const Part>;
/// The parts of a gathered write.
using ConstParts = PartSpan<const ConstPart>;

/// Random-access bytes of known size. Reads never go past Size().
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// Number of bytes the source holds.
  virtual uint64_t Size() const = 0;
  /// Fills `size` bytes from `offset`; false when they are not all there.
  virtual bool ReadAt(uint64_t offset, uint8_t* data, std::size_t size) = 0;
  /// Fills the parts one after the other with the bytes from `offset` on.
  virtual bool ReadAt(uint64_t offset, Parts parts);
};

/// A source over bytes in memory; the bytes must outlive it.
class MemorySource final : public ByteSource {
 public:
  /// Reads the `size` bytes at `data`.
  MemorySource(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  /// The number of bytes given.
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, uint8_t* data, std::size_t size) override;
  using ByteSource::ReadAt;

 private:
  const uint8_t* data_;
  std::size_t size_;
};

/// Where an encoded file goes, written front to back.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  /// Appends the parts in order; false when not every byte could be written.
  virtual bool Write(ConstParts parts) = 0;
};

/// A sink that collects the bytes in memory.
class MemorySink final : public ByteSink {
 public:
  bool Write(ConstParts parts) override;
  /// Every byte written so far.
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

/// The outcome of a decode or an encode; `reason` is a static text saying
/// which check failed (empty on success).
struct Result {
  /// kNone on success, else the cause.
  ZelFileError error = ZelFileError::kNone;
  /// Which check failed, in words; empty on success.
  const char* reason = "";
  /// True when nothing failed.
  bool ok() const { return error == ZelFileError::kNone; }
};

/// Decodes a BMP file into `image` (gray when the palette is gray, else BGR
/// colour) and sets BitDepth to the file's bits per pixel. Every header field
/// is checked before use, and no large buffer is allocated before the file is
/// known to be big enough for it: uncompressed rows must all be in the file,
/// and RLE data must have a byte for every 256 pixels beyond the first 65536
/// (a run of one colour needs one for every 128). Pixels an RLE stream skips
/// are 0; palette indices past the palette give black. On failure `image` is
/// left unchanged; while decoding, the old picture and the new one both exist.
Result DecodeBmp(ByteSource& source, ZelImage& image);

/// Encodes `image` as an uncompressed bottom-up BMP: 8-bit with a 256-entry
/// gray palette for a gray image, 24-bit for a colour one.
Result EncodeBmp(const ZelImage& image, ByteSink& sink);

/// The size in bytes of EncodeBmp's output for an image of this size and mode.
uint64_t EncodedSize(int32_t width, int32_t height, int32_t color_mode);

}  // namespace zel::bmp
