// zel::Read, zel::Write, Decode and Encode: round trips of each format, files
// that Pillow wrote, damaged and truncated files, refused names and the old
// file kept by a failed write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <zel/zel_file_access.h>
#include <zel/zel_formats.h>

namespace fs = std::filesystem;
using zel::ErrorCode;
using zel::Format;

namespace {

// A picture with edges, ramps and every value, so a fault in any channel or row shows.
ZelImage Picture(int32_t width, int32_t height, int32_t mode) {
  ZelImage image;
  image.Reset(width, height, mode);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = image.Row(y);
    for (int32_t i = 0; i < width * image.Channels(); ++i) {
      // i counts samples, not pixels, and the cast wraps the sum modulo 256. The (i % 3) * 60 term
      // sets the three samples of a colour pixel apart, and the last term adds 90 in alternate
      // blocks of 8 samples by 8 rows, which makes the edges. For i = 9, y = 0: 63 + 0 + 0 + 90 =
      // 153.
      row[i] = static_cast<uint8_t>((i * 7 + y * 13 + (i % 3) * 60 + ((i / 8 + y / 8) % 2) * 90));
    }
  }
  return image;
}

// Gentle ramps, a different one a channel: what JPEG is made for.
ZelImage SmoothPicture(int32_t width, int32_t height, int32_t mode) {
  ZelImage image;
  image.Reset(width, height, mode);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = image.Row(y);
    for (int32_t x = 0; x < width; ++x) {
      for (int32_t c = 0; c < image.Channels(); ++c) {
        // The sum must stay below 256, as a wrap would put a sharp edge into the ramp. At 640 x
        // 480 the largest sample is 20 + 129 + 49 + 40 = 238, and the 1 x 1 colour picture is 20,
        // 40, 60.
        row[x * image.Channels() + c] =
            static_cast<uint8_t>(20 + x * 130 / width + y * 50 / height + c * 20);
      }
    }
  }
  return image;
}

std::vector<uint8_t> Bytes(const ZelImage& image) {
  return {image.Data(), image.Data() + image.ByteSize()};
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, not an error, so callers that index the
  // result must check its size first.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // Opening truncates an old file, and the destructor flushes and closes it, so a test may read
  // the path as soon as this returns.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Sets the PNG's size in its header and mends the header's CRC, so that only the size is wrong.
std::vector<uint8_t> PngWithSize(std::vector<uint8_t> png, uint32_t width, uint32_t height) {
  // A PNG starts with an 8-byte signature, then the IHDR chunk: its length at 8, type at 12, width
  // at 16, height at 20 and CRC at 29. The CRC covers type and data but not the length, so 4 + 13
  // = 17 bytes from offset 12. The file must hold at least 33 bytes; it is taken by value, so the
  // caller's copy stays whole.
  PutBe32(&png[16], width);
  PutBe32(&png[20], height);
  PutBe32(&png[29], static_cast<uint32_t>(crc32(0, &png[12], 17)));
  return png;
}

// Sets the size in a JPEG's frame header (SOF0).
std::vector<uint8_t> JpegWithSize(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
  // The search starts after the two-byte start marker. The bound keeps the last byte written, i +
  // 8, inside the file.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      // After the marker come a two-byte length and one byte of precision, so the height is at i +
      // 5 and the width at i + 7, high byte first. 65000 is 0xFDE8 and is stored as FD E8.
      jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(height);
      jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(width);
      return jpeg;
    }
  }
  // ADD_FAILURE marks the test as failed but lets it run on; FAIL would not compile here, as it
  // returns without a value.
  ADD_FAILURE() << "no SOF0 marker";
  return jpeg;
}

// A little-endian TIFF of one uncompressed strip whose fields the test sets.
struct TiffFields {
  uint32_t width = 4;
  uint32_t height = 2;
  uint16_t bits = 8;
  uint16_t samples = 1;
  uint16_t photometric = 1;   // min-is-black
  // Signed and wider than the 32-bit file field, so that -1 cannot be mistaken for a byte count
  // and 0 remains a count a test can ask for.
  int64_t strip_bytes = -1;   // -1: what the fields need
  uint32_t strip_offset = 0;  // 0: right after the directory
};
std::vector<uint8_t> Tiff(const TiffFields& f, const std::vector<uint8_t>& pixels) {
  // The header: little-endian mark, the number 42, and 8 as the offset of the directory, which
  // follows at once.
  std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto put16 = [&](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  const auto put32 = [&](uint32_t v) {
    put16(static_cast<uint16_t>(v));
    put16(static_cast<uint16_t>(v >> 16));
  };
  // Must equal the number of entry() calls below: it is written to the file as the directory's
  // count and also fixes data_offset.
  const uint16_t entries = 8;
  // Header, entry count, 12 bytes an entry and the closing offset: 8 + 2 + 96 + 4 = 110, where the
  // pixels begin.
  const uint32_t data_offset = 8 + 2 + entries * 12 + 4;
  const auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    put16(tag);
    put16(type);
    put32(1);
    // Type 3 is a 16-bit value, type 4 a 32-bit one. The value field is four bytes wide either
    // way, so a short is followed by two bytes of filler and each entry keeps its 12 bytes.
    if (type == 3) {
      put16(static_cast<uint16_t>(value));
      put16(0);
    } else {
      put32(value);
    }
  };
  put16(entries);
  // TIFF wants the entries in ascending order of tag, so a new one has to go in its place, not at
  // the end. With no rows-per-strip entry the default applies, which puts the whole picture in one
  // strip.
  entry(256, 4, f.width);
  entry(257, 4, f.height);
  entry(258, 3, f.bits);
  entry(259, 3, 1);
  entry(262, 3, f.photometric);
  entry(273, 4, f.strip_offset != 0 ? f.strip_offset : data_offset);
  entry(277, 3, f.samples);
  // The product is taken in 64 bits because 2^15 x 2^14 pixels of 8 bits are 2^32 bits, which
  // would wrap to 0 in 32; divided by 8 it is 2^29 bytes and fits the field. Twelve-bit samples at
  // 4 x 2 give 96 / 8 = 12 bytes.
  entry(279, 4,
        f.strip_bytes >= 0
            ? static_cast<uint32_t>(f.strip_bytes)
            : static_cast<uint32_t>(uint64_t{f.width} * f.height * f.samples * f.bits / 8));
  // A next-directory offset of zero ends the list; these are the last four bytes counted in
  // data_offset.
  put32(0);
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

// Gives each test an empty folder of its own, so tests can count the entries in it to prove that
// nothing extra was left behind.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep apart tests that run at the same time, in one build
    // tree or several.
    folder_ = fs::temp_directory_path() /
              ("zel_formats_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed never reached TearDown, and process ids come round again, so a folder
    // of this name may still hold old files.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

}  // namespace

TEST(FormatNames, ExtensionsInAnyCaseAndSignatures) {
  EXPECT_EQ(*zel::FormatFromExtension("a/b.PNG"), Format::kPng);
  EXPECT_EQ(*zel::FormatFromExtension("x.tif"), Format::kTiff);
  EXPECT_EQ(*zel::FormatFromExtension("x.TIFF"), Format::kTiff);
  EXPECT_EQ(*zel::FormatFromExtension("x.Jpeg"), Format::kJpeg);
  EXPECT_EQ(*zel::FormatFromExtension("x.jfif"), Format::kJpeg);
  EXPECT_EQ(*zel::FormatFromExtension("x.dib"), Format::kBmp);
  // Names near a known one: "png" has no dot and so no extension, in "x.png.old" the last
  // extension counts, and "x.bmpx" must not match by its first letters.
  for (const char* name : {"x.gif", "x", "png", "x.png.old", "x.bmpx"}) {
    const zel::Result<Format> format = zel::FormatFromExtension(name);
    // ASSERT, not EXPECT, because the next line takes the error, which a successful result does
    // not have.
    ASSERT_FALSE(format) << name;
    EXPECT_EQ(format.error().code, ErrorCode::kUnknownFormat) << name;
  }
  const ZelImage gray = Picture(9, 5, ZelImage::kGray);
  for (Format format : {Format::kBmp, Format::kPng, Format::kTiff, Format::kJpeg}) {
    const std::vector<uint8_t> bytes = zel::Encode(gray, format).value();
    EXPECT_EQ(*zel::FormatFromBytes(bytes.data(), bytes.size()), format);
  }
  const uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a'};
  EXPECT_EQ(zel::FormatFromBytes(gif, sizeof gif).error().code, ErrorCode::kUnknownFormat);
  // The pointer is good but the length is zero, so the answer must come from the length and not
  // from the bytes.
  EXPECT_EQ(zel::FormatFromBytes(gif, 0).error().code, ErrorCode::kUnknownFormat);
}

struct RoundTrip {
  const char* name;
  Format format;
  int32_t mode;
  // In order: JPEG quality, PNG compression level, and whether a TIFF is deflated. Each format is
  // tested through its own setting, and {} takes the defaults.
  zel::WriteOptions options;
  int tolerance;  // largest difference of a sample; 0 for the lossless formats
};

// Carries no state; it exists so that the one test body below runs for each row of the table.
class RoundTrips : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTrips, DecodeGivesWhatWasEncoded) {
  const RoundTrip& c = GetParam();
  // 37 is odd on purpose: a BMP row is padded to a multiple of four bytes, so 37 gray samples need
  // 3 bytes of padding and 111 colour samples need 1. The single pixel is the smallest picture
  // there is.
  for (const auto& [width, height] : {std::pair{1, 1}, std::pair{37, 23}, std::pair{640, 480}}) {
    // The hard edges of Picture would ring under JPEG far beyond the tolerance, so the lossy cases
    // get the smooth ramps.
    const ZelImage image =
        c.tolerance == 0 ? Picture(width, height, c.mode) : SmoothPicture(width, height, c.mode);
    const std::vector<uint8_t> bytes = zel::Encode(image, c.format, c.options).value();
    const ZelImage back = zel::Decode(bytes.data(), bytes.size()).value();
    // Size and mode are asserted first, since the loop below reads back.Data() by the byte count
    // of the original image.
    ASSERT_EQ(back.Width(), width);
    ASSERT_EQ(back.Height(), height);
    ASSERT_EQ(back.ColorMode(), c.mode);
    EXPECT_EQ(back.BitDepth(), c.mode == ZelImage::kColor ? 24 : 8);
    if (c.tolerance == 0) {
      EXPECT_EQ(Bytes(back), Bytes(image)) << width << " x " << height;
      continue;
    }
    // Lossy: each sample near, and the mean error small (channels not swapped).
    int worst = 0;
    double total = 0;
    for (std::size_t i = 0; i < image.ByteSize(); ++i) {
      const int d = std::abs(int{back.Data()[i]} - int{image.Data()[i]});
      worst = std::max(worst, d);
      total += d;
    }
    // The single pixel is judged by the mean alone, which is the stricter test for gray: a
    // tolerance of 3 allows a mean below 0.75, so its one sample must come back exactly.
    if (width > 1) {
      EXPECT_LE(worst, c.tolerance) << width << " x " << height;
    }
    EXPECT_LT(total / image.ByteSize(), c.tolerance / 4.0) << width << " x " << height;
  }
}

// The lambda turns the name field into part of the test's name, so names must be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, RoundTrips,
    ::testing::Values(
        RoundTrip{"bmp_gray", Format::kBmp, ZelImage::kGray, {}, 0},
        RoundTrip{"bmp_color", Format::kBmp, ZelImage::kColor, {}, 0},
        RoundTrip{"png_gray", Format::kPng, ZelImage::kGray, {}, 0},
        RoundTrip{"png_color", Format::kPng, ZelImage::kColor, {}, 0},
        RoundTrip{"png_gray_stored", Format::kPng, ZelImage::kGray, {95, 0, false}, 0},
        RoundTrip{"png_color_smallest", Format::kPng, ZelImage::kColor, {95, 9, false}, 0},
        RoundTrip{"tiff_gray", Format::kTiff, ZelImage::kGray, {}, 0},
        RoundTrip{"tiff_color", Format::kTiff, ZelImage::kColor, {}, 0},
        RoundTrip{"tiff_gray_deflate", Format::kTiff, ZelImage::kGray, {95, 6, true}, 0},
        RoundTrip{"tiff_color_deflate", Format::kTiff, ZelImage::kColor, {95, 6, true}, 0},
        RoundTrip{"jpeg_gray", Format::kJpeg, ZelImage::kGray, {}, 3},
        RoundTrip{"jpeg_color", Format::kJpeg, ZelImage::kColor, {}, 6},
        RoundTrip{"jpeg_color_q50", Format::kJpeg, ZelImage::kColor, {50, 6, false}, 12}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Formats, PngSizeAndDeflateLevelAreHonoured) {
  const ZelImage image = Picture(256, 256, ZelImage::kGray);
  // Each PNG row gains a filter byte, so 256 rows of 257 bytes make 65792 before any chunk or zlib
  // framing, against 65536 bytes in the image.
  const std::size_t stored = zel::Encode(image, Format::kPng, {95, 0, false})->size();
  const std::size_t smallest = zel::Encode(image, Format::kPng, {95, 9, false})->size();
  EXPECT_GT(stored, image.ByteSize());  // level 0 stores the filtered rows
  EXPECT_LT(smallest, stored / 2);
  EXPECT_LT(zel::Encode(image, Format::kTiff, {95, 6, true})->size(), image.ByteSize());
  EXPECT_GT(zel::Encode(image, Format::kJpeg, {100, 6, false})->size(),
            zel::Encode(image, Format::kJpeg, {50, 6, false})->size());
}

TEST(Formats, BadOptionsAndEmptyImagesAreRefused) {
  const ZelImage image = Picture(8, 8, ZelImage::kGray);
  // Values just past the ends of each range: zlib's levels stop at 9, and JPEG quality runs from 1
  // to 100. The tests above use 0, 9 and 100, which must be accepted.
  EXPECT_EQ(zel::Encode(image, Format::kPng, {95, 10, false}).error().code,
            ErrorCode::kInvalidArgument);
  EXPECT_EQ(zel::Encode(image, Format::kJpeg, {0, 6, false}).error().code,
            ErrorCode::kInvalidArgument);
  EXPECT_EQ(zel::Encode(image, Format::kJpeg, {101, 6, false}).error().code,
            ErrorCode::kInvalidArgument);
  EXPECT_EQ(zel::Encode(ZelImage::Empty(), Format::kPng).error().code, ErrorCode::kInvalidArgument);
}

// Files Pillow wrote (tests/formats/make_pillow_files.py), each beside the
// pixels it must read as.
class PillowFiles : public ::testing::Test {
 protected:
  // Runs once for the suite, since starting Python is slow; hence the static members. A failure
  // here only leaves made_ false, and the test then skips itself.
  static void SetUpTestSuite() {
    folder_ = fs::temp_directory_path() / ("zel_pillow_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    const std::string command = std::string(ZEL_PYTHON3) + " " + ZEL_SOURCE_DIR +
                                "/tests/formats/make_pillow_files.py " + folder_.string();
    // The existence check comes first, so no command is started where there is no interpreter. The
    // script must also exit with 0, which it cannot do if its imports fail.
    made_ = fs::exists(ZEL_PYTHON3) && std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }
  static inline fs::path folder_;
  static inline bool made_ = false;
};

TEST_F(PillowFiles, ReadAsPillowSeesThem) {
  if (!made_) {
    GTEST_SKIP() << ZEL_PYTHON3 << " with Pillow (python3-pil) is needed";
  }
  struct Case {
    const char* file;
    int32_t bit_depth;
  };
  // The depth is that of the file's pixels, not of the decoded image: gray with alpha counts 2 x 8
  // = 16, CMYK 4 x 8 = 32, and a palette file counts the bits of its index.
  const Case cases[] = {
      {"png_gray.png", 8},           {"png_rgb.png", 24},          {"png_rgba.png", 32},
      {"png_gray_alpha.png", 16},    {"png_gray16.png", 16},       {"png_palette.png", 4},
      {"png_gray_palette.png", 8},   {"png_bilevel.png", 1},       {"tiff_gray.tif", 8},
      {"tiff_rgb.tif", 24},          {"tiff_rgb_deflate.tif", 24}, {"tiff_gray_lzw.tif", 8},
      {"tiff_rgb_packbits.tif", 24}, {"tiff_rgba.tif", 32},        {"tiff_gray16.tif", 16},
      {"tiff_palette.tif", 8},       {"tiff_bilevel.tif", 1},      {"jpeg_gray.jpg", 8},
      {"jpeg_rgb.jpg", 24},          {"jpeg_rgb_444.jpg", 24},     {"jpeg_rgb_progressive.jpg", 24},
      {"jpeg_cmyk.jpg", 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = folder_ / c.file;
    // replace_extension changes the path it is called on, so it works on a copy and path still
    // names the picture for Read.
    const std::vector<uint8_t> expect = ReadAll(fs::path(path).replace_extension(".expect"));
    // The expected file is one byte of colour mode, the width and height as 32-bit integers in the
    // machine's byte order, then the pixels from byte 9. A missing file reads as empty and stops
    // here, before it is indexed.
    ASSERT_GT(expect.size(), 9u);
    int32_t width = 0;
    int32_t height = 0;
    // Offsets 1 and 5 are not aligned for an int32_t, so the values are copied out, not read
    // through a cast pointer.
    std::memcpy(&width, &expect[1], 4);
    std::memcpy(&height, &expect[5], 4);
    const zel::Result<ZelImage> image = zel::Read(path);
    ASSERT_TRUE(image) << image.error().Message();
    EXPECT_EQ(image->ColorMode(), expect[0]);
    EXPECT_EQ(image->Width(), width);
    EXPECT_EQ(image->Height(), height);
    EXPECT_EQ(image->BitDepth(), c.bit_depth);
    EXPECT_EQ(Bytes(*image), std::vector<uint8_t>(expect.begin() + 9, expect.end()));
  }
}

TEST(Formats, TiffLayoutsByHand) {
  // 16-bit gray by the top byte, in the machine's order whatever the file's.
  TiffFields deep;
  deep.bits = 16;
  // Low byte first, so FF 12 is 0x12FF and must give 0x12. The low byte is dropped, not rounded:
  // 0x00FF gives 0x00 and 0x7F80 gives 0x7F.
  const std::vector<uint8_t> deep_pixels = {0x00, 0x00, 0xFF, 0x12, 0x34, 0xAB, 0xFF, 0xFF,
                                            0xFF, 0x00, 0x00, 0x01, 0x80, 0x7F, 0x01, 0x80};
  const std::vector<uint8_t> deep_tiff = Tiff(deep, deep_pixels);
  ZelImage image = zel::Decode(deep_tiff.data(), deep_tiff.size()).value();
  EXPECT_EQ(Bytes(image), (std::vector<uint8_t>{0x00, 0x12, 0xAB, 0xFF, 0x00, 0x01, 0x7F, 0x80}));
  EXPECT_EQ(image.BitDepth(), 16);
  // Min-is-white is turned around.
  TiffFields white;
  white.photometric = 0;
  // Each sample v must come back as 255 - v: 0 as 255, 252 as 3.
  const std::vector<uint8_t> tiff = Tiff(white, {0, 1, 2, 3, 252, 253, 254, 255});
  image = zel::Decode(tiff.data(), tiff.size()).value();
  EXPECT_EQ(Bytes(image), (std::vector<uint8_t>{255, 254, 253, 252, 3, 2, 1, 0}));
}

// Each damaged file gets its code and a reason; none crashes.
TEST(Formats, DamagedFilesAreRefusedWithAReason) {
  const ZelImage gray = Picture(64, 48, ZelImage::kGray);
  const ZelImage color = Picture(64, 48, ZelImage::kColor);
  const std::vector<uint8_t> png = zel::Encode(color, Format::kPng).value();
  const std::vector<uint8_t> jpeg = zel::Encode(gray, Format::kJpeg).value();
  // Exactly the 4 x 2 samples that the default fields call for, so a case built on them fails by
  // the field it changes.
  const std::vector<uint8_t> tiff_pixels(8, 7);

  std::vector<uint8_t> png_bad_crc = png;
  png_bad_crc[40] ^= 0x55;  // inside the first IDAT chunk
  std::vector<uint8_t> png_bad_header = png;
  png_bad_header[24] = 7;  // bit depth 7
  std::vector<uint8_t> jpeg_garbage = jpeg;
  // The last two bytes, the end marker, are kept, so the refusal has to come from the picture data
  // and not from a missing end.
  for (std::size_t i = jpeg.size() / 2; i < jpeg.size() - 2; ++i) jpeg_garbage[i] = 0xFF;
  TiffFields short_strip;
  // Far past the file, which is 110 bytes of header and directory and 8 of pixels.
  short_strip.strip_offset = 4000;
  TiffFields zero_width;
  zero_width.width = 0;
  TiffFields huge;
  // The file holds 8 bytes of pixels, so it is short as well as huge; kTooLarge is expected, so
  // the size has to be judged before the strip.
  huge.width = 1u << 15;
  huge.height = 1u << 14;  // 2^29 pixels
  TiffFields twelve;
  // The case passes 12 bytes of pixels, all that 4 x 2 samples of 12 bits need, so the depth is
  // the one thing left to refuse.
  twelve.bits = 12;

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    ErrorCode code;
  };
  // Two PNG sizes are told apart here: 2^29 pixels are over the limit, while 10000 x 10000 = 10^8
  // are within it, so that file is refused only when its data runs out. The TIFF directory offset
  // 0, 1, 0, 0 is 256 in a file of 8 bytes.
  const Case cases[] = {
      {"empty", {}, ErrorCode::kUnknownFormat},
      {"gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, ErrorCode::kUnknownFormat},
      {"png signature only", std::vector<uint8_t>(png.begin(), png.begin() + 8),
       ErrorCode::kDamaged},
      {"png cut in the header", std::vector<uint8_t>(png.begin(), png.begin() + 20),
       ErrorCode::kDamaged},
      {"png cut in the data", std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2),
       ErrorCode::kDamaged},
      {"png CRC wrong", png_bad_crc, ErrorCode::kDamaged},
      {"png bit depth 7", png_bad_header, ErrorCode::kDamaged},
      {"png 2^29 pixels", PngWithSize(png, 1u << 15, 1u << 14), ErrorCode::kTooLarge},
      {"png larger than its data", PngWithSize(png, 10000, 10000), ErrorCode::kDamaged},
      {"png width 0", PngWithSize(png, 0, 48), ErrorCode::kDamaged},
      {"jpeg cut in the header", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 100),
       ErrorCode::kDamaged},
      {"jpeg cut in the data", std::vector<uint8_t>(jpeg.begin(), jpeg.end() - jpeg.size() / 3),
       ErrorCode::kDamaged},
      {"jpeg without its end", std::vector<uint8_t>(jpeg.begin(), jpeg.end() - 2),
       ErrorCode::kDamaged},
      {"jpeg data overwritten", jpeg_garbage, ErrorCode::kDamaged},
      {"jpeg 65000 x 65000", JpegWithSize(jpeg, 65000, 65000), ErrorCode::kTooLarge},
      // A height given later, in a DNL marker, which libjpeg does not read.
      {"jpeg height 0", JpegWithSize(jpeg, 64, 0), ErrorCode::kUnsupported},
      {"tiff header only", {'I', 'I', 42, 0}, ErrorCode::kDamaged},
      {"tiff directory past the end", {'I', 'I', 42, 0, 0, 1, 0, 0}, ErrorCode::kDamaged},
      {"tiff strip past the end", Tiff(short_strip, tiff_pixels), ErrorCode::kDamaged},
      {"tiff strip short", Tiff(TiffFields{}, std::vector<uint8_t>(5, 7)), ErrorCode::kDamaged},
      {"tiff width 0", Tiff(zero_width, tiff_pixels), ErrorCode::kDamaged},
      {"tiff 2^29 pixels", Tiff(huge, tiff_pixels), ErrorCode::kTooLarge},
      {"tiff 12-bit samples", Tiff(twelve, std::vector<uint8_t>(12, 7)), ErrorCode::kUnsupported},
  };
  for (const Case& c : cases) {
    // For the empty case data() may be a null pointer, so Decode has to cope with null when the
    // size is 0.
    const zel::Result<ZelImage> image = zel::Decode(c.bytes.data(), c.bytes.size());
    ASSERT_FALSE(image) << c.name;
    EXPECT_EQ(image.error().code, c.code) << c.name << ": " << image.error().reason;
    EXPECT_FALSE(image.error().reason.empty()) << c.name;
  }
}

// Every cut of a small file of each format is refused, except that a PNG
// file cut after its image data still holds the whole, checksummed picture.
TEST(Formats, EveryTruncationIsRefused) {
  // Small because the file is decoded once for each of its possible lengths.
  const ZelImage color = Picture(13, 7, ZelImage::kColor);
  for (Format format : {Format::kPng, Format::kTiff, Format::kJpeg}) {
    const std::vector<uint8_t> bytes = zel::Encode(color, format).value();
    // The image data's own check, Adler-32, ends 16 bytes before the PNG file:
    // the data chunk's CRC and the closing chunk follow.
    const std::size_t complete = format == Format::kPng ? bytes.size() - 16 : bytes.size();
    for (std::size_t size = 0; size < bytes.size(); ++size) {
      const zel::Result<ZelImage> image = zel::Decode(bytes.data(), size);
      if (image) {
        ASSERT_GE(size, complete) << static_cast<int>(format) << " cut at " << size;
        ASSERT_EQ(Bytes(*image), Bytes(color));
        continue;
      }
      // The shortest cuts do not hold a whole signature and so may be reported as an unknown
      // format; longer ones count as damaged.
      ASSERT_TRUE(image.error().code == ErrorCode::kDamaged ||
                  image.error().code == ErrorCode::kUnknownFormat)
          << static_cast<int>(format) << " cut at " << size << ": " << image.error().reason;
    }
  }
}

// Solid colours come back in their channels: B, G, R in, B, G, R out.
TEST(Formats, ColourChannelsKeepTheirOrder) {
  // A solid colour loses next to nothing even in JPEG, so a tolerance of 2 is enough, and 200
  // against 30 makes swapped blue and red plain.
  ZelImage image;
  image.Reset(32, 32, ZelImage::kColor);
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < 32; ++x) {
      uint8_t* p = image.Row(y) + 3 * x;
      p[0] = 200;  // blue
      p[1] = 100;
      p[2] = 30;  // red
    }
  }
  for (Format format : {Format::kBmp, Format::kPng, Format::kTiff, Format::kJpeg}) {
    const std::vector<uint8_t> bytes = zel::Encode(image, format).value();
    const ZelImage back = zel::Decode(bytes.data(), bytes.size()).value();
    const uint8_t* p = back.Row(16) + 3 * 16;
    EXPECT_NEAR(p[0], 200, 2) << static_cast<int>(format);
    EXPECT_NEAR(p[1], 100, 2) << static_cast<int>(format);
    EXPECT_NEAR(p[2], 30, 2) << static_cast<int>(format);
  }
}

TEST_F(TempFolder, WriteByExtensionAndReadBack) {
  const ZelImage color = Picture(50, 30, ZelImage::kColor);
  for (const char* name : {"a.bmp", "b.PNG", "c.tiff", "d.tif", "e.jpg"}) {
    const fs::path path = folder_ / name;
    const zel::Status written = zel::Write(path, color);
    ASSERT_TRUE(written) << written.error().Message();
    const std::vector<uint8_t> bytes = ReadAll(path);
    // Compares what the bytes say with what the name says, so a file written in the wrong format
    // is caught even though Read would open it.
    EXPECT_EQ(*zel::FormatFromBytes(bytes.data(), bytes.size()), *zel::FormatFromExtension(path));
    const zel::Result<ZelImage> back = zel::Read(path);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(back->Width(), 50);
    EXPECT_EQ(back->ColorMode(), ZelImage::kColor);
  }
  // Read goes by the bytes, not the name.
  fs::copy_file(folder_ / "b.PNG", folder_ / "really_png.jpg");
  EXPECT_EQ(Bytes(zel::Read(folder_ / "really_png.jpg").value()), Bytes(color));
}

// TIFF files of more than a mebibyte are decoded as they are read from the file:
// the same pictures and refusals as from memory.
TEST_F(TempFolder, LargeTiffFilesReadFromTheFile) {
  for (const int32_t mode : {ZelImage::kGray, ZelImage::kColor}) {
    for (const bool deflate : {false, true}) {
      // Gray alone is 1201 x 1003 = 1204603 bytes, over the mebibyte of 1048576. The deflated file
      // may be smaller, so its size is not asserted.
      const ZelImage image = Picture(1201, 1003, mode);  // several strips, the last one short
      const fs::path path = folder_ / "large.tif";
      ASSERT_TRUE(zel::Write(path, image, {95, 6, deflate}));
      if (!deflate) {
        ASSERT_GT(fs::file_size(path), std::size_t{1} << 20);
      }
      const zel::Result<ZelImage> back = zel::Read(path);
      ASSERT_TRUE(back) << back.error().Message();
      EXPECT_EQ(back->ColorMode(), mode);
      EXPECT_EQ(Bytes(*back), Bytes(image)) << mode << " " << deflate;
    }
  }
  // 16-bit min-is-white samples, converted row by row from a strip of their own.
  TiffFields deep;
  // 1024 x 600 samples of two bytes are 1228800 bytes, again over a mebibyte.
  deep.width = 1024;
  deep.height = 600;
  deep.bits = 16;
  deep.photometric = 0;
  std::vector<uint8_t> samples(std::size_t{1024} * 600 * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 31 / 7);
  WriteAll(folder_ / "deep.tif", Tiff(deep, samples));
  const ZelImage image = zel::Read(folder_ / "deep.tif").value();
  ASSERT_EQ(image.Width(), 1024);
  ASSERT_EQ(image.BitDepth(), 16);
  // Looks at 617 samples spread over the picture; 997 shares no factor with the width of 1024, so
  // the columns vary from one to the next.
  for (std::size_t i = 0; i < samples.size() / 2; i += 997) {
    // The high byte of a little-endian sample is the second, at 2 * i + 1. Inverting the 16-bit
    // value also inverts that byte: 0x12FF becomes 0xED00, and 255 - 0x12 is 0xED.
    ASSERT_EQ(image.Data()[i], 255 - samples[2 * i + 1]) << i;
  }
  // Cut in its picture data: damaged, and the error names the file.
  const fs::path cut = folder_ / "cut.tif";
  // The directory still claims the full strip, as Tiff counts from the fields and not from the
  // pixels given. Less than one row of 2048 bytes is missing, and the file stays over a mebibyte,
  // so it is still read the same way.
  WriteAll(cut, Tiff(deep, std::vector<uint8_t>(samples.begin(), samples.end() - 1000)));
  const zel::Result<ZelImage> damaged = zel::Read(cut);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().code, ErrorCode::kDamaged) << damaged.error().Message();
  EXPECT_EQ(damaged.error().path, cut.string());
}

TEST_F(TempFolder, UnknownExtensionWritesNothing) {
  const ZelImage gray = Picture(8, 8, ZelImage::kGray);
  const zel::Status refused = zel::Write(folder_ / "x.gif", gray);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::kUnknownFormat);
  EXPECT_EQ(refused.error().path, (folder_ / "x.gif").string());
  EXPECT_FALSE(fs::exists(folder_ / "x.gif"));
  // An existing file of an unknown kind is left alone, and nothing else appears.
  WriteAll(folder_ / "keep.xyz", {1, 2, 3});
  EXPECT_EQ(zel::Write(folder_ / "keep.xyz", gray).error().code, ErrorCode::kUnknownFormat);
  EXPECT_EQ(ReadAll(folder_ / "keep.xyz"), (std::vector<uint8_t>{1, 2, 3}));
  // One entry, keep.xyz itself: a temporary file left by the refused write would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(TempFolder, FailedWriteLeavesTheOldFile) {
  const fs::path path = folder_ / "old.png";
  ASSERT_TRUE(zel::Write(path, Picture(20, 10, ZelImage::kGray)));
  const std::vector<uint8_t> old = ReadAll(path);
  // Refused before a byte is written: a bad setting, an image without a picture.
  EXPECT_EQ(zel::Write(path, Picture(30, 30, ZelImage::kGray), {95, 12, false}).error().code,
            ErrorCode::kInvalidArgument);
  EXPECT_EQ(zel::Write(path, ZelImage::Empty()).error().code, ErrorCode::kInvalidArgument);
  // A save the file system refuses: the folder is replaced by a file of the same name.
  const fs::path blocked = folder_ / "blocked";
  WriteAll(blocked, {9});
  // The parent exists but is a file, so the expected code is kCannotWrite and not the kNotFound of
  // a missing folder.
  const zel::Status failed = zel::Write(blocked / "x.png", Picture(30, 30, ZelImage::kGray));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::kCannotWrite);
  EXPECT_EQ(ReadAll(path), old);
  EXPECT_EQ(ReadAll(blocked), (std::vector<uint8_t>{9}));
  // The two entries are old.png and blocked; a third would be a leftover of one of the failed
  // writes.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);
}

// Read and Write tell missing and refused files apart as ReadBmp and WriteBmp
// do, whatever the format.
TEST_F(TempFolder, FileErrorsAsTheBmpCalls) {
  const ZelImage picture = Picture(9, 9, ZelImage::kGray);
  for (const char* name : {"x.bmp", "x.png", "x.tif", "x.jpg"}) {
    SCOPED_TRACE(name);
    const fs::path missing_folder = folder_ / "no such folder" / name;
    EXPECT_EQ(zel::Write(missing_folder, picture).error().code, ErrorCode::kNotFound);
    EXPECT_EQ(zel::WriteBmp(missing_folder, picture).error().code, ErrorCode::kNotFound);
    EXPECT_EQ(zel::Read(missing_folder).error().code, ErrorCode::kNotFound);
    const fs::path secret = folder_ / name;
    ASSERT_TRUE(zel::Write(secret, picture));
    // Deleting a file needs rights on its folder, not on the file, so TearDown can still remove
    // it.
    fs::permissions(secret, fs::perms::none);
    // Root reads any file: the refusal is seen as another user.
    const bool other = ::geteuid() == 0 && ::seteuid(65534) == 0;
    if (::geteuid() != 0) {
      EXPECT_EQ(zel::Read(secret).error().code, ErrorCode::kPermissionDenied);
    }
    // Going on as the other user would upset the later tests and the cleanup, so the whole run
    // stops if root cannot be taken back.
    if (other && ::seteuid(0) != 0) std::abort();
  }
}

TEST_F(TempFolder, ReadErrorsNameTheFile) {
  const zel::Result<ZelImage> missing = zel::Read(folder_ / "none.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::kNotFound);
  EXPECT_EQ(missing.error().path, (folder_ / "none.png").string());
  EXPECT_EQ(zel::Read(folder_).error().code, ErrorCode::kCannotOpen);
  // Nobody writes to this pipe, so a plain blocking open would wait for ever. Read has to notice
  // that it is no regular file and return.
  ASSERT_EQ(::mkfifo((folder_ / "pipe.tif").c_str(), 0600), 0);
  EXPECT_EQ(zel::Read(folder_ / "pipe.tif").error().code, ErrorCode::kCannotOpen);
  std::vector<uint8_t> png = zel::Encode(Picture(9, 9, ZelImage::kGray), Format::kPng).value();
  // Thirty bytes keep the signature and cut the header chunk inside its CRC, at 29 to 32, so the
  // format is known and the answer is kDamaged, not kUnknownFormat.
  png.resize(30);
  WriteAll(folder_ / "cut.png", png);
  const zel::Result<ZelImage> cut = zel::Read(folder_ / "cut.png");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().code, ErrorCode::kDamaged);
  EXPECT_NE(cut.error().Message().find("cut.png: "), std::string::npos) << cut.error().Message();
}
