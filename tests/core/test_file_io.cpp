// BMP reading and writing through the file calls of every system the core
// runs on (POSIX and Win32): fixtures, broken headers, the public BMP suite,
// round trips through files, and saves that fail or replace a file. What only
// POSIX has (owners, modes, links, /proc, signals, crashes) is tested in
// test_file_access and test_file_save.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include <zel/zel_bmp_codec.h>
#include <zel/zel_file_access.h>
#include <zel/zel_image.h>
#include <zel_test/gtest_names.h>
#include <zel_test/image_compare.h>

namespace {

namespace fs = std::filesystem;

constexpr int kNone = int(ZelFileError::kNone);
constexpr int kNoFileName = int(ZelFileError::kNoFileName);
constexpr int kCannotOpen = int(ZelFileError::kCannotOpen);
constexpr int kNotBmp = int(ZelFileError::kNotBmp);
constexpr int kUnsupported = int(ZelFileError::kUnsupported);
constexpr int kDamaged = int(ZelFileError::kDamaged);
constexpr int kTooLarge = int(ZelFileError::kTooLarge);
constexpr int kCannotWrite = int(ZelFileError::kCannotWrite);

// Bytes of a file, in a string.
using Bytes = std::string;

Bytes Of(std::initializer_list<int> values) {
  Bytes out;
  for (const int v : values) out.push_back(char(v));
  return out;
}
// Gray bytes top-down, or B, G, R triples.
Bytes Gray(std::initializer_list<int> values) { return Of(values); }
Bytes Bgr(std::initializer_list<uint32_t> rgb) {
  Bytes out;
  for (const uint32_t c : rgb) {
    out.push_back(char(c & 255));
    out.push_back(char((c >> 8) & 255));
    out.push_back(char(c >> 16));
  }
  return out;
}

Bytes Pixels(const ZelImage& image) {
  return Bytes(reinterpret_cast<const char*>(image.Data()), image.ByteSize());
}

Bytes Encoded(const ZelImage& image) {
  zel::bmp::MemorySink sink;
  zel::bmp::EncodeBmp(image, sink);
  return Bytes(reinterpret_cast<const char*>(sink.Bytes().data()), sink.Bytes().size());
}

// Builds a small BMP file with a 40-byte header (or a 12-byte OS/2 one, or a
// longer one whose fields past the 40 bytes are zero). `palette` holds
// 0xRRGGBB colours; `masks` (R, G, B) follow the header.
Bytes Bmp(int width, int height, int bits, uint32_t compression,
          const std::vector<uint32_t>& palette, const Bytes& data,
          const std::vector<uint32_t>& masks = {}, int header_size = 40) {
  Bytes out;
  auto put16 = [&out](uint32_t v) {
    out.push_back(char(v & 255));
    out.push_back(char((v >> 8) & 255));
  };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  const int entry = header_size == 12 ? 3 : 4;
  const auto offset = uint32_t(14 + header_size + 4 * masks.size() + entry * palette.size());
  out += "BM";
  put32(offset + uint32_t(data.size()));
  put32(0);
  put32(offset);
  put32(uint32_t(header_size));
  if (header_size == 12) {
    put16(uint32_t(width)), put16(uint32_t(height)), put16(1), put16(uint32_t(bits));
  } else {
    put32(uint32_t(width)), put32(uint32_t(height)), put16(1), put16(uint32_t(bits));
    put32(compression), put32(uint32_t(data.size())), put32(2835), put32(2835);
    put32(uint32_t(palette.size())), put32(0);
    out.append(std::size_t(std::max(header_size - 40, 0)), '\0');
  }
  for (const uint32_t m : masks) put32(m);
  for (const uint32_t c : palette) {
    out.push_back(char(c & 255));
    out.push_back(char((c >> 8) & 255));
    out.push_back(char((c >> 16) & 255));
    if (entry == 4) out.push_back('\0');
  }
  return out + data;
}

int32_t Decode(const Bytes& bytes, ZelImage& image) {
  zel::bmp::MemorySource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return int32_t(zel::bmp::DecodeBmp(source, image).error);
}

// Loads `path` into `image`; gives the code and the detail.
int32_t Load(const fs::path& path, ZelImage& image, std::string* detail = nullptr) {
  ZelFileAccess access;
  access.SetFileName(path);
  access.LoadImage(image);
  int32_t code = -1;
  access.GetLastError(code);
  if (detail) *detail = access.LastErrorDetail();
  return code;
}

// Saves `image` to `path`; gives the code and the detail.
int32_t Save(const fs::path& path, const ZelImage& image, std::string* detail = nullptr) {
  ZelFileAccess access;
  access.SetFileName(path);
  access.SaveImage(image);
  int32_t code = -1;
  access.GetLastError(code);
  if (detail) *detail = access.LastErrorDetail();
  return code;
}

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteAll(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

// The names in `folder`, hidden ones too, sorted.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh folder of the test's own, removed with all it holds.
class TestFolder {
 public:
  TestFolder() {
    static std::atomic<int> count{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = fs::temp_directory_path() /
            ("zel-file-io-" + std::to_string(stamp) + "-" + std::to_string(count++));
    fs::create_directories(path_);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  ~TestFolder() {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path_, ec)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

fs::path SuitePath(const std::string& name) { return fs::path(ZEL_BMPSUITE_DIR) / name; }
bool HaveSuite() { return fs::is_directory(SuitePath("g")); }

#define SKIP_WITHOUT_SUITE() \
  if (!HaveSuite()) GTEST_SKIP() << "BMP suite not found at " ZEL_BMPSUITE_DIR

// ---------------------------------------------------------------------------
// Decoding from memory: small fixtures, cut at every length, broken headers.

struct Fixture {
  const char* name;
  Bytes file;
  int width;
  int height;
  int bitDepth;
  int colorMode;
  Bytes pixels;  // top-down, as the image holds them
};
void PrintTo(const Fixture& row, std::ostream* out) { *out << row.name; }

std::vector<Fixture> Fixtures() {
  const ZelImage gray = DistinctPicture(5, 3, ZelImage::kGray);
  const ZelImage color = DistinctPicture(3, 2, ZelImage::kColor);
  // Palette indices 0 to 3; index 9 is past the 4-entry palette and gives black.
  const std::vector<uint32_t> four = {0x102030, 0xFF0000, 0x00FF00, 0x0000FF};
  return {
      {"8-bit gray, ours", Encoded(gray), 5, 3, 8, 0, Pixels(gray)},
      {"24-bit, ours", Encoded(color), 3, 2, 24, 1, Pixels(color)},
      {"8-bit colour, index past palette", Bmp(3, 2, 8, 0, four, Of({9, 1, 2, 0, /**/ 3, 0, 1, 0})),
       3, 2, 8, 1, Bgr({0x0000FF, 0x102030, 0xFF0000, 0x000000, 0xFF0000, 0x00FF00})},
      {"4-bit gray, odd width",
       Bmp(3, 2, 4, 0, {0x000000, 0x404040, 0x808080, 0xFFFFFF},
           Of({0x32, 0x10, 0, 0, /**/ 0x01, 0x20, 0, 0})),
       3, 2, 4, 0, Gray({0, 0x40, 0x80, 0xFF, 0x80, 0x40})},
      {"1-bit, OS/2 header", Bmp(10, 1, 1, 0, {0x000000, 0xFFFFFF}, Of({0xA5, 0x80, 0, 0}), {}, 12),
       10, 1, 1, 0, Gray({255, 0, 255, 0, 0, 255, 0, 255, 255, 0})},
      // Row 0 (bottom): a run of 2, then a delta one row up. Row 1: the 2
      // pixels the delta skipped, 3 literal pixels (padded), end of line. Row
      // 2: end of bitmap. Skipped pixels are 0, not palette entry 0.
      {"RLE8 with delta, end of line, end of bitmap",
       Bmp(5, 3, 8, 1, four, Of({2, 1, 0, 2, 0, 1, 0, 3, 2, 3, 2, 0, 0, 0, 0, 1})), 5, 3, 8, 1,
       Bgr({0, 0, 0, 0, 0,                       // row 2: never written
            0, 0, 0x00FF00, 0x0000FF, 0x00FF00,  // row 1
            0xFF0000, 0xFF0000, 0, 0, 0})},      // row 0
      {"RLE4 runs and literal",
       Bmp(5, 2, 4, 2, {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF},
           Of({5, 0x12, 0, 0, 0, 3, 0x30, 0x10, 0, 0, 0, 1})),
       5, 2, 4, 0, Gray({0xFF, 0, 0x55, 0, 0, 0x55, 0xAA, 0x55, 0xAA, 0x55})},
      // 5-6-5 bit fields: each channel scales to 0-255 with rounding.
      {"16-bit 5-6-5",
       Bmp(3, 1, 16, 3, {}, Of({0xFF, 0xFF, 0x10, 0x84, 0x00, 0x00, 0, 0}),
           {0xF800, 0x07E0, 0x001F}),
       3, 1, 16, 1, Bgr({0xFFFFFF, 0x848284, 0x000000})},
      // 10-bit channels in a 32-bit pixel: 1023 is 255, 512 is 128, 1 is 0.
      {"32-bit 10-10-10",
       Bmp(2, 1, 32, 3, {}, Of({0xFF, 0xFF, 0xFF, 0x3F, /**/ 0x01, 0x00, 0x08, 0x20}),
           {0x3FF00000, 0x000FFC00, 0x000003FF}),
       2, 1, 32, 1, Bgr({0xFFFFFF, 0x808000})},
      // Compression 4 is RLE24 in an OS/2 2.x file (64-byte header): a run of
      // 2, 3 literal pixels (padded to an even count of bytes), end of bitmap.
      {"RLE24, OS/2 2.x header",
       Bmp(5, 1, 24, 4, {}, Of({2, 1, 2, 3, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 1}), {}, 64),
       5, 1, 24, 1, Bgr({0x030201, 0x030201, 0x060504, 0x090807, 0x0C0B0A})},
      {"24-bit top-down", Bmp(1, -2, 24, 0, {}, Of({1, 2, 3, 0, 4, 5, 6, 0})), 1, 2, 24, 1,
       Bgr({0x030201, 0x060504})},
  };
}

class BmpFixture : public testing::TestWithParam<Fixture> {};

TEST_P(BmpFixture, Decodes) {
  const Fixture& row = GetParam();
  ZelImage image;
  ASSERT_EQ(Decode(row.file, image), kNone);
  EXPECT_EQ(image.Width(), row.width);
  EXPECT_EQ(image.Height(), row.height);
  EXPECT_EQ(image.BitDepth(), row.bitDepth);
  EXPECT_EQ(image.ColorMode(), row.colorMode);
  EXPECT_EQ(testing::PrintToString(Pixels(image)), testing::PrintToString(row.pixels));
}

// A file cut at any length gives an error and the old picture, or a valid
// picture (a missing last padding is forgiven); it never reads past the cut.
TEST_P(BmpFixture, CutAtAnyLengthNeverCrashes) {
  const Fixture& row = GetParam();
  const ZelImage before = DistinctPicture(4, 4, ZelImage::kGray);
  for (std::size_t length = 0; length < row.file.size(); ++length) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    // An exact-size copy, so that AddressSanitizer sees any read past the cut.
    const std::unique_ptr<uint8_t[]> cut(new uint8_t[std::max<std::size_t>(length, 1)]);
    std::memcpy(cut.get(), row.file.data(), length);
    zel::bmp::MemorySource source(cut.get(), length);
    ZelImage image = before;
    const zel::bmp::Result result = zel::bmp::DecodeBmp(source, image);
    if (result.ok()) {
      EXPECT_EQ(image.Width(), row.width);
      EXPECT_EQ(image.Height(), row.height);
    } else {
      EXPECT_TRUE(SamePicture(image, before));
      EXPECT_NE(*result.reason, '\0');
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FileIo, BmpFixture, testing::ValuesIn(Fixtures()), zel_test::RowName());

struct BrokenFile {
  const char* name;
  Bytes file;
  int code;
};
void PrintTo(const BrokenFile& row, std::ostream* out) { *out << row.name; }

std::vector<BrokenFile> BrokenFiles() {
  const std::vector<uint32_t> two = {0x000000, 0xFFFFFF};
  // Compressions whose meaning depends on the header: 3 and 4 are Huffman 1D
  // and RLE24 for OS/2 2.x headers, bit fields and JPEG for the others; OS/2
  // knows nothing past 4. The data would decode as RLE24 or bit fields.
  const Bytes rle24 = Of({2, 1, 2, 3, 0, 1});
  Bytes inside = Bmp(1, 1, 24, 0, {}, Of({0, 0, 0, 0}));
  inside[10] = 20;  // pixel data said to start inside the header
  return {
      {"empty", Bytes(), kNotBmp},
      {"text", Bytes("Hello, world: not a picture"), kNotBmp},
      {"only the magic", Bytes("BM"), kDamaged},
      {"zero height", Bmp(1, 0, 8, 0, two, Of({0, 0, 0, 0})), kDamaged},
      {"height of INT32_MIN", Bmp(1, INT32_MIN, 8, 0, two, Of({0, 0, 0, 0})), kTooLarge},
      {"2^29 pixels", Bmp(1 << 15, 1 << 14, 8, 0, two, Of({0, 0, 0, 0})), kTooLarge},
      // 2^28 pixels, 768 MB as colour: refused before any allocation.
      {"2^28-pixel RLE8 in a few bytes", Bmp(1 << 14, 1 << 14, 8, 1, {0x123456}, Of({0, 1})),
       kDamaged},
      {"uncompressed data past the end", Bmp(100, 100, 24, 0, {}, Of({1, 2, 3})), kDamaged},
      {"RLE8 on a 4-bit picture", Bmp(2, 2, 4, 1, two, Of({0, 1})), kUnsupported},
      {"bit fields on 24 bits", Bmp(1, 1, 24, 3, {}, Of({0, 0, 0, 0}), {0xFF0000, 0xFF00, 0xFF}),
       kUnsupported},
      {"mask with a gap", Bmp(1, 1, 16, 3, {}, Of({0, 0, 0, 0}), {0xF00F, 0x00F0, 0x0F00}),
       kDamaged},
      {"mask wider than 16 bits",
       Bmp(1, 1, 16, 3, {}, Of({0, 0, 0, 0}), {0x1F0000, 0x07E0, 0x001F}), kDamaged},
      {"no colour masks", Bmp(1, 1, 32, 3, {}, Of({0, 0, 0, 0}), {0, 0, 0}), kDamaged},
      {"no palette", Bmp(1, 1, 8, 0, {}, Of({0, 0, 0, 0})), kDamaged},
      {"RLE stream without its end", Bmp(4, 2, 8, 1, two, Of({4, 1, 0, 0, 2, 1})), kDamaged},
      {"compression 4, 40-byte header: JPEG", Bmp(2, 1, 24, 4, {}, rle24), kUnsupported},
      {"compression 4, V4 header: JPEG", Bmp(2, 1, 24, 4, {}, rle24, {}, 108), kUnsupported},
      {"compression 4, V5 header: JPEG", Bmp(2, 1, 24, 4, {}, rle24, {}, 124), kUnsupported},
      {"compression 4, OS/2 2.x header, 8 bits", Bmp(2, 1, 8, 4, two, Of({2, 1, 0, 1}), {}, 64),
       kUnsupported},
      {"compression 3, OS/2 2.x header: Huffman",
       Bmp(1, 1, 16, 3, {}, Of({0, 0, 0, 0}), {0xF800, 0x07E0, 0x001F}, 64), kUnsupported},
      {"compression 5, OS/2 2.x header", Bmp(2, 1, 24, 5, {}, rle24, {}, 64), kUnsupported},
      {"compression 6, OS/2 2.x header",
       Bmp(1, 1, 32, 6, {}, Of({0, 0, 0, 0}), {0xFF0000, 0xFF00, 0xFF, 0}, 64), kUnsupported},
      {"pixel data inside the header", inside, kDamaged},
  };
}

class BrokenHeader : public testing::TestWithParam<BrokenFile> {};

TEST_P(BrokenHeader, IsRefusedAndKeepsImage) {
  ZelImage image;
  const ZelImage before = image;
  EXPECT_EQ(Decode(GetParam().file, image), GetParam().code);
  EXPECT_TRUE(SamePicture(image, before));
}

INSTANTIATE_TEST_SUITE_P(FileIo, BrokenHeader, testing::ValuesIn(BrokenFiles()),
                         zel_test::RowName());

// ---------------------------------------------------------------------------
// The public BMP suite, read from its files in place.

struct SuiteFile {
  const char* name;  // under the suite's folder, without ".bmp"
  int code;
  int bitDepth;   // for a good file, else 0
  int colorMode;  // for a good file, else -1
};
void PrintTo(const SuiteFile& row, std::ostream* out) { *out << row.name; }

// Every file of g/ with its bit depth and colour mode; the others with the
// code they give (those that decode, 0). Their pixels are compared with the
// suite's PNG references in test_file_access.
const SuiteFile kSuiteFiles[] = {
    {"g/pal1", kNone, 1, 0},
    {"g/pal1bg", kNone, 1, 1},
    {"g/pal1wb", kNone, 1, 0},
    {"g/pal4", kNone, 4, 1},
    {"g/pal4gs", kNone, 4, 0},
    {"g/pal4rle", kNone, 4, 1},
    {"g/pal8-0", kNone, 8, 1},
    {"g/pal8", kNone, 8, 1},
    {"g/pal8gs", kNone, 8, 0},
    {"g/pal8nonsquare", kNone, 8, 1},
    {"g/pal8os2", kNone, 8, 1},
    {"g/pal8rle", kNone, 8, 1},
    {"g/pal8topdown", kNone, 8, 1},
    {"g/pal8v4", kNone, 8, 1},
    {"g/pal8v5", kNone, 8, 1},
    {"g/pal8w124", kNone, 8, 1},
    {"g/pal8w125", kNone, 8, 1},
    {"g/pal8w126", kNone, 8, 1},
    {"g/rgb16-565", kNone, 16, 1},
    {"g/rgb16-565pal", kNone, 16, 1},
    {"g/rgb16", kNone, 16, 1},
    {"g/rgb16bfdef", kNone, 16, 1},
    {"g/rgb24", kNone, 24, 1},
    {"g/rgb24pal", kNone, 24, 1},
    {"g/rgb32", kNone, 32, 1},
    {"g/rgb32bf", kNone, 32, 1},
    {"g/rgb32bfdef", kNone, 32, 1},
    {"q/pal1p1", kNone, 0, -1},
    {"q/pal2", kNone, 0, -1},
    {"q/pal2color", kNone, 0, -1},
    {"q/pal4rlecut", kNone, 0, -1},
    {"q/pal4rletrns", kNone, 0, -1},
    {"q/pal8rlecut", kNone, 0, -1},
    {"q/pal8rletrns", kNone, 0, -1},
    {"q/pal8offs", kNone, 0, -1},
    {"q/pal8oversizepal", kNone, 0, -1},
    {"q/pal8os2-hs", kNone, 0, -1},
    {"q/pal8os2-sz", kNone, 0, -1},
    {"q/pal8os2sp", kNone, 0, -1},
    {"q/pal8os2v2", kNone, 0, -1},
    {"q/pal8os2v2-16", kNone, 0, -1},
    {"q/pal8os2v2-40sz", kNone, 0, -1},
    {"q/pal8os2v2-sz", kNone, 0, -1},
    {"q/rgb16-231", kNone, 0, -1},
    {"q/rgb16-3103", kNone, 0, -1},
    {"q/rgb16faketrns", kNone, 0, -1},
    {"q/rgb24largepal", kNone, 0, -1},
    {"q/rgb24lprof", kNone, 0, -1},
    {"q/rgb24prof", kNone, 0, -1},
    {"q/rgb24prof2", kNone, 0, -1},
    {"q/rgb24rle24", kNone, 0, -1},
    {"q/rgb32-111110", kNone, 0, -1},
    {"q/rgb32-7187", kNone, 0, -1},
    {"q/rgb32-xbgr", kNone, 0, -1},
    {"q/rgb32fakealpha", kNone, 0, -1},
    {"q/rgb32h52", kNone, 0, -1},
    {"q/rgba16-1924", kNone, 0, -1},
    {"q/rgba16-4444", kNone, 0, -1},
    {"q/rgba16-5551", kNone, 0, -1},
    {"q/rgba32-1", kNone, 0, -1},
    {"q/rgba32-1010102", kNone, 0, -1},
    {"q/rgba32-2", kNone, 0, -1},
    {"q/rgba32-61754", kNone, 0, -1},
    {"q/rgba32-81284", kNone, 0, -1},
    {"q/rgba32abf", kNone, 0, -1},
    {"q/rgba32h56", kNone, 0, -1},
    {"q/pal1huffmsb", kUnsupported, 0, -1},
    {"q/rgb24jpeg", kUnsupported, 0, -1},
    {"q/rgb24png", kUnsupported, 0, -1},
    {"q/rgba64", kUnsupported, 0, -1},
    {"x/ba-bm", kUnsupported, 0, -1},
    {"b/badbitcount", kUnsupported, 0, -1},
    {"b/badbitssize", kNone, 0, -1},
    {"b/baddens1", kNone, 0, -1},
    {"b/baddens2", kNone, 0, -1},
    {"b/badfilesize", kNone, 0, -1},
    {"b/badheadersize", kUnsupported, 0, -1},
    {"b/badpalettesize", kDamaged, 0, -1},
    {"b/badplanes", kDamaged, 0, -1},
    {"b/badrle", kNone, 0, -1},
    {"b/badrle4", kNone, 0, -1},
    {"b/badrle4bis", kNone, 0, -1},
    {"b/badrle4ter", kNone, 0, -1},
    {"b/badrlebis", kNone, 0, -1},
    {"b/badrleter", kNone, 0, -1},
    {"b/badwidth", kDamaged, 0, -1},
    {"b/pal8badindex", kNone, 0, -1},
    {"b/reallybig", kTooLarge, 0, -1},
    {"b/rgb16-880", kNone, 0, -1},
    {"b/rletopdown", kDamaged, 0, -1},
    {"b/shortfile", kDamaged, 0, -1},
};

class BmpSuite : public testing::TestWithParam<SuiteFile> {};

// A file decodes from its file as from its bytes in memory, or gives its code
// and leaves the image as it was; a decoded picture saved and loaded again is
// the same picture.
TEST_P(BmpSuite, LoadsAsFromMemoryAndRoundTrips) {
  SKIP_WITHOUT_SUITE();
  const SuiteFile& row = GetParam();
  const fs::path path = SuitePath(std::string(row.name) + ".bmp");
  ZelImage image = DistinctPicture(3, 2, ZelImage::kColor);
  const ZelImage before = image;
  std::string detail;
  ASSERT_EQ(Load(path, image, &detail), row.code);
  ZelImage from_memory = before;
  EXPECT_EQ(Decode(ReadAll(path), from_memory), row.code);
  EXPECT_TRUE(SamePicture(image, from_memory));
  if (row.code != kNone) {
    EXPECT_TRUE(SamePicture(image, before));
    EXPECT_EQ(detail.rfind(ZelFileAccess::ErrorText(row.code), 0), 0u) << detail;
    return;
  }
  EXPECT_TRUE(detail.empty()) << detail;
  if (row.colorMode >= 0) {
    EXPECT_EQ(image.BitDepth(), row.bitDepth);
    EXPECT_EQ(image.ColorMode(), row.colorMode);
  } else {
    EXPECT_EQ(image.Width(), 127);
    EXPECT_EQ(image.Height(), 64);
  }
  const TestFolder dir;
  ASSERT_EQ(Save(dir / "copy.bmp", image), kNone);
  ZelImage again;
  ASSERT_EQ(Load(dir / "copy.bmp", again), kNone);
  EXPECT_EQ(Pixels(again), Pixels(image));
  EXPECT_EQ(again.ColorMode(), image.ColorMode());
}

INSTANTIATE_TEST_SUITE_P(FileIo, BmpSuite, testing::ValuesIn(kSuiteFiles), zel_test::RowName());

// ---------------------------------------------------------------------------
// Larger and extreme shapes.

// A picture larger than one chunk of converted rows (8-bit colour, padded
// rows): every row lands in its place.
TEST(FileIo, ConvertsEveryRowOfALargePicture) {
  const int width = 301;
  const int height = 700;
  const int row_bytes = 304;
  const std::vector<uint32_t> palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  Bytes data(std::size_t(row_bytes) * height, '\0');
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x)
      data[std::size_t(row) * row_bytes + x] = char((x + 3 * row) % 5);
  }
  ZelImage image;
  ASSERT_EQ(Decode(Bmp(width, height, 8, 0, palette, data), image), kNone);
  ASSERT_EQ(image.ColorMode(), 1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t rgb = palette[std::size_t((x + 3 * (height - 1 - y)) % 5)];
      const uint8_t* p = image.Row(y) + 3 * x;
      if (p[0] != (rgb & 255) || p[1] != ((rgb >> 8) & 255) || p[2] != (rgb >> 16)) {
        FAIL() << "pixel " << x << "," << y;
      }
    }
  }
}

struct Shape {
  const char* name;
  int width;
  int height;
  int colorMode;
};
void PrintTo(const Shape& row, std::ostream* out) { *out << row.name; }

class ExtremeShape : public testing::TestWithParam<Shape> {};

// One-pixel-wide and one-pixel-tall pictures go through the buffered and the
// piecewise paths of both directions: every row and its padding land in place.
TEST_P(ExtremeShape, SavesAndLoads) {
  const auto [name, width, height, colorMode] = GetParam();
  ZelImage saved;
  ASSERT_TRUE(saved.Reset(width, height, colorMode));
  for (std::size_t i = 0; i < saved.ByteSize(); ++i) saved.Data()[i] = uint8_t(i * 7 + (i >> 8));
  const TestFolder dir;
  const fs::path path = dir / "picture.bmp";
  ASSERT_EQ(Save(path, saved), kNone);
  const Bytes file = ReadAll(path);
  ASSERT_EQ(uint64_t(file.size()), zel::bmp::EncodedSize(width, height, colorMode));
  // The stored rows, bottom-up, with zero padding.
  const int channels = colorMode ? 3 : 1;
  const std::size_t row_bytes = std::size_t(width * channels + 3) / 4 * 4;
  const std::size_t offset = colorMode ? 54 : 54 + 1024;
  for (int row = 0; row < height; ++row) {
    const char* stored = file.data() + offset + std::size_t(row) * row_bytes;
    if (std::memcmp(stored, saved.Row(height - 1 - row), std::size_t(width) * channels) != 0 ||
        std::any_of(stored + width * channels, stored + row_bytes, [](char c) { return c != 0; })) {
      FAIL() << "stored row " << row;
    }
  }
  ZelImage loaded;
  ASSERT_EQ(Load(path, loaded), kNone);
  EXPECT_TRUE(SamePicture(loaded, saved));
}

INSTANTIATE_TEST_SUITE_P(FileIo, ExtremeShape,
                         testing::Values(Shape{"1 x 2^20 gray", 1, 1 << 20, 0},
                                         Shape{"1 x 2^20 colour", 1, 1 << 20, 1},
                                         Shape{"2^20 x 1 gray", 1 << 20, 1, 0},
                                         Shape{"2^20 x 1 colour", 1 << 20, 1, 1},
                                         Shape{"3 x 2^18 colour", 3, 1 << 18, 1},
                                         Shape{"2^18 + 1 x 2 gray", (1 << 18) + 1, 2, 0}),
                         zel_test::RowName());

struct StoredShape {
  const char* name;
  int width;
  int height;
  int bits;
};
void PrintTo(const StoredShape& row, std::ostream* out) { *out << row.name; }

class ExtremeStoredShape : public testing::TestWithParam<StoredShape> {};

// Stored pixels that are converted (palettes, bit fields): rows longer than
// the conversion buffer are converted in pieces, short rows many at a time.
TEST_P(ExtremeStoredShape, Decodes) {
  const StoredShape& shape = GetParam();
  const int width = shape.width;
  const int height = shape.height;
  const int bits = shape.bits;
  const std::size_t row_bytes = (std::size_t(width) * bits + 31) / 32 * 4;
  Bytes data(row_bytes * height, '\0');
  // Pixel value v (of the stored width) for pixel x of stored row r.
  auto value = [bits](std::size_t x, int r) {
    return uint32_t((x * 2654435761u + uint32_t(r) * 40503u) >> 7) &
           (bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1);
  };
  for (int r = 0; r < height; ++r) {
    auto* row = reinterpret_cast<uint8_t*>(data.data() + r * row_bytes);
    for (std::size_t x = 0; x < std::size_t(width); ++x) {
      const uint32_t v = value(x, r);
      if (bits < 8) {
        row[x * bits / 8] |= uint8_t(v << (8 - bits - x * bits % 8));
      } else {
        for (int b = 0; b < bits / 8; ++b) row[x * (bits / 8) + b] = uint8_t(v >> (8 * b));
      }
    }
  }
  std::vector<uint32_t> palette;
  if (bits <= 8) {
    for (uint32_t i = 0; i < (1u << bits); ++i) palette.push_back(i * 0x010203u + 0x000100u);
  }
  std::vector<uint32_t> masks;
  if (bits == 16) masks = {0xF800, 0x07E0, 0x001F};
  if (bits == 32) masks = {0x3FF00000, 0x000FFC00, 0x000003FF};
  ZelImage image;
  ASSERT_EQ(Decode(Bmp(width, height, bits, bits > 8 ? 3 : 0, palette, data, masks), image), kNone);
  ASSERT_EQ(image.Width(), width);
  ASSERT_EQ(image.Height(), height);
  ASSERT_EQ(image.ColorMode(), 1);
  auto scale = [](uint32_t v, int field) {
    const uint32_t max = (1u << field) - 1;
    return uint8_t((v * 255u + max / 2) / max);
  };
  for (int r = 0; r < height; ++r) {
    const uint8_t* out = image.Row(height - 1 - r);
    for (std::size_t x = 0; x < std::size_t(width); ++x, out += 3) {
      const uint32_t v = value(x, r);
      uint8_t expected[3];
      if (bits <= 8) {
        const uint32_t rgb = palette[v];
        expected[0] = uint8_t(rgb), expected[1] = uint8_t(rgb >> 8),
        expected[2] = uint8_t(rgb >> 16);
      } else if (bits == 16) {
        expected[0] = scale(v & 31, 5), expected[1] = scale((v >> 5) & 63, 6);
        expected[2] = scale(v >> 11, 5);
      } else {
        expected[0] = scale(v & 1023, 10), expected[1] = scale((v >> 10) & 1023, 10);
        expected[2] = scale((v >> 20) & 1023, 10);
      }
      if (std::memcmp(out, expected, 3) != 0) FAIL() << "pixel " << x << " of stored row " << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FileIo, ExtremeStoredShape,
                         testing::Values(StoredShape{"1-bit, 1 x 2^18", 1, 1 << 18, 1},
                                         StoredShape{"4-bit, 2^21 + 3 x 1", (1 << 21) + 3, 1, 4},
                                         StoredShape{"16-bit, 2^18 + 5 x 2", (1 << 18) + 5, 2, 16},
                                         StoredShape{"32-bit, 2^17 + 1 x 3", (1 << 17) + 1, 3, 32},
                                         StoredShape{"8-bit colour palette, 1 x 2^18", 1, 1 << 18,
                                                     8}),
                         zel_test::RowName());

// ---------------------------------------------------------------------------
// Files: round trips, failures, replacing saves.

struct BmpSize {
  const char* name;
  int colorMode;
  int width;
  int height;
};
void PrintTo(const BmpSize& row, std::ostream* out) { *out << row.name; }

// Pictures that exercise a BMP writer and reader: odd widths for every
// padding, rows of 4 KB and more, more than 512 rows.
std::vector<BmpSize> BmpSizes() {
  std::vector<BmpSize> rows;
  static const char* const kNames[2][10] = {
      {"gray 1x1", "gray 2x3", "gray 3x2", "gray 4x4", "gray 5x1", "gray 511x3", "gray 641x5",
       "gray 3x1025", "gray 4097x2", "gray 1367x3"},
      {"colour 1x1", "colour 2x3", "colour 3x2", "colour 4x4", "colour 5x1", "colour 511x3",
       "colour 641x5", "colour 3x1025", "colour 4097x2", "colour 1367x3"}};
  const int sizes[10][2] = {{1, 1},   {2, 3},   {3, 2},    {4, 4},    {5, 1},
                            {511, 3}, {641, 5}, {3, 1025}, {4097, 2}, {1367, 3}};
  for (int mode : {0, 1}) {
    for (int i = 0; i < 10; ++i) rows.push_back({kNames[mode][i], mode, sizes[i][0], sizes[i][1]});
  }
  return rows;
}

class SaveThenLoad : public testing::TestWithParam<BmpSize> {};

// The file reads back bit for bit in the same format, and the save leaves
// nothing else in the folder.
TEST_P(SaveThenLoad, GivesSamePicture) {
  const auto [name, colorMode, width, height] = GetParam();
  const TestFolder dir;
  const fs::path path = dir / "picture.bmp";
  const ZelImage saved = DistinctPicture(width, height, colorMode);
  ASSERT_EQ(Save(path, saved), kNone);
  EXPECT_EQ(uint64_t(fs::file_size(path)), zel::bmp::EncodedSize(width, height, colorMode));
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"picture.bmp"});
  ZelImage loaded;
  ASSERT_EQ(Load(path, loaded), kNone);
  EXPECT_EQ(loaded.Width(), width);
  EXPECT_EQ(loaded.Height(), height);
  EXPECT_EQ(loaded.ColorMode(), colorMode);
  EXPECT_EQ(loaded.BitDepth(), colorMode ? 24 : 8);
  EXPECT_TRUE(Pixels(loaded) == Pixels(saved));
}

INSTANTIATE_TEST_SUITE_P(FileIo, SaveThenLoad, testing::ValuesIn(BmpSizes()), zel_test::RowName());

struct LoadFailure {
  const char* name;
  const char* file;     // inside a fresh folder; "" for no name at all
  const char* content;  // null: no file is made
  int code;
  const char* reason;  // words the detail must carry
};
void PrintTo(const LoadFailure& row, std::ostream* out) { *out << row.name; }

#if defined(_WIN32)
constexpr const char* kNoSuchFile = "(error 2)";
constexpr const char* kNoSuchFolder = "(error 3)";
constexpr const char* kIsFolder = "folder";
#else
constexpr const char* kNoSuchFile = "No such file or directory";
constexpr const char* kNoSuchFolder = "No such file or directory";
constexpr const char* kIsFolder = "Is a directory";
#endif

class LoadFailureKeepsImage : public testing::TestWithParam<LoadFailure> {};

TEST_P(LoadFailureKeepsImage, WithItsCodeAndReason) {
  const LoadFailure& row = GetParam();
  const TestFolder dir;
  fs::path path;
  if (*row.file != '\0') {
    path = dir / row.file;
    if (row.content != nullptr) {
      ASSERT_TRUE(WriteAll(path, row.content));
    }
  }
  ZelImage image = DistinctPicture(7, 5, ZelImage::kGray);
  const ZelImage before = image;
  std::string detail;
  EXPECT_EQ(Load(path, image, &detail), row.code);
  EXPECT_TRUE(SamePicture(image, before));
  EXPECT_EQ(detail.rfind(ZelFileAccess::ErrorText(row.code), 0), 0u) << detail;
  EXPECT_NE(detail.find(row.reason), std::string::npos) << detail;
}

INSTANTIATE_TEST_SUITE_P(
    FileIo, LoadFailureKeepsImage,
    testing::Values(LoadFailure{"no file name", "", nullptr, kNoFileName, ""},
                    LoadFailure{"missing file", "missing.bmp", nullptr, kCannotOpen, kNoSuchFile},
                    LoadFailure{"folder", ".", nullptr, kCannotOpen, kIsFolder},
                    LoadFailure{"text file", "text.bmp", "not a picture\n", kNotBmp, "BM"},
                    LoadFailure{"empty file", "empty.bmp", "", kNotBmp, "short"}),
    zel_test::RowName());

struct SaveFailure {
  const char* name;
  const char* where;
  const char* reason;
};
void PrintTo(const SaveFailure& row, std::ostream* out) { *out << row.name; }

class FailedSaveKeepsTarget : public testing::TestWithParam<SaveFailure> {};

// A failed save gives a nonzero code with the system's reason, leaves an
// existing target byte for byte as it was and no temporary file behind.
TEST_P(FailedSaveKeepsTarget, AndLeavesNoTemporary) {
  const SaveFailure& row = GetParam();
  const TestFolder dir;
  const std::string where = row.where;
  fs::path target = dir / "picture.bmp";
  if (where == "missing folder") {
    target = dir / "missing" / "picture.bmp";
  } else if (where == "folder as target") {
    target = dir / "sub";
    ASSERT_TRUE(fs::create_directory(target));
  }
  const Bytes old_content = fs::is_regular_file(target) ? ReadAll(target) : Bytes();
  const std::vector<std::string> old_entries = Entries(dir.path());
  std::string detail;
  EXPECT_EQ(Save(target, DistinctPicture(512, 480, ZelImage::kGray), &detail), kCannotWrite);
  EXPECT_EQ(detail.rfind(ZelFileAccess::ErrorText(kCannotWrite), 0), 0u) << detail;
  EXPECT_GT(detail.size(), std::strlen(ZelFileAccess::ErrorText(kCannotWrite))) << detail;
  EXPECT_NE(detail.find(row.reason), std::string::npos) << detail;
  EXPECT_EQ(Entries(dir.path()), old_entries);
  if (fs::is_directory(target)) {
    EXPECT_TRUE(fs::is_empty(target));
  }
}

INSTANTIATE_TEST_SUITE_P(
    FileIo, FailedSaveKeepsTarget,
    testing::Values(SaveFailure{"missing folder", "missing folder", kNoSuchFolder},
                    SaveFailure{"folder as target", "folder as target", kIsFolder}),
    zel_test::RowName());

// A save over an existing file replaces it whole (a shorter picture leaves no
// tail of the longer one) and leaves no other file in the folder, also when
// the name is written with forward slashes (which Windows takes too).
TEST(FileIo, ReplacingSaveLeavesOnlyTheNewFile) {
  const TestFolder dir;
  const fs::path target = dir / "picture.bmp";
  ASSERT_EQ(Save(target, DistinctPicture(64, 48, ZelImage::kColor)), kNone);
  const ZelImage smaller = DistinctPicture(5, 3, ZelImage::kGray);
  std::string detail;
  ASSERT_EQ(Save(fs::path(target.generic_string()), smaller, &detail), kNone) << detail;
  EXPECT_EQ(ReadAll(target), Encoded(smaller));
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"picture.bmp"});
}

// A temporary file a killed save left behind (nobody holds it) is removed by
// the next save that replaces the same file.
TEST(FileIo, ReplacingSaveRemovesAStaleTemporaryFile) {
  const TestFolder dir;
  const fs::path target = dir / "picture.bmp";
  ASSERT_EQ(Save(target, DistinctPicture(3, 3, ZelImage::kGray)), kNone);
  ASSERT_TRUE(WriteAll(dir / ".picture.bmp.0000.tmp", "left by a killed save"));
  const ZelImage image = DistinctPicture(9, 4, ZelImage::kColor);
  ASSERT_EQ(Save(target, image), kNone);
  EXPECT_EQ(ReadAll(target), Encoded(image));
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"picture.bmp"});
}

// A file its owner made read-only is not replaced, though its folder would
// allow it. (A process that may write any file, such as root on POSIX, skips:
// test_file_access runs that case as another user.)
TEST(FileIo, SaveRefusesReadOnlyFile) {
  const TestFolder dir;
  const fs::path target = dir / "picture.bmp";
  ASSERT_EQ(Save(target, DistinctPicture(3, 3, ZelImage::kGray)), kNone);
  const Bytes old_content = ReadAll(target);
  fs::permissions(target, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  if (std::ofstream(target, std::ios::binary | std::ios::app)) {
    GTEST_SKIP() << "this process may write a read-only file";
  }
  std::string detail;
  EXPECT_EQ(Save(target, DistinctPicture(8, 8, ZelImage::kColor), &detail), kCannotWrite);
  EXPECT_EQ(ReadAll(target), old_content);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"picture.bmp"});
}

// The byte calls beside ZelFileAccess: any bytes, saved and read back, and a
// file over the given limit refused.
TEST(FileIo, SaveAndReadFileBytes) {
  const TestFolder dir;
  const fs::path path = dir / "bytes.bin";
  std::vector<uint8_t> bytes(100000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 31 + (i >> 9));
  std::string reason;
  ASSERT_EQ(zel::SaveFileBytes(path, bytes.data(), bytes.size(), reason), ZelFileError::kNone)
      << reason;
  std::vector<uint8_t> read;
  ASSERT_EQ(zel::ReadFileBytes(path, bytes.size(), read, reason), ZelFileError::kNone) << reason;
  EXPECT_EQ(read, bytes);
  std::vector<uint8_t> kept = {1, 2, 3};
  EXPECT_EQ(zel::ReadFileBytes(path, bytes.size() - 1, kept, reason), ZelFileError::kTooLarge);
  EXPECT_EQ(kept, (std::vector<uint8_t>{1, 2, 3}));
}

// A name outside the ASCII range (on Windows: outside the ANSI code page) is
// saved and loaded under that name.
TEST(FileIo, NonAsciiFileName) {
  const TestFolder dir;
  const fs::path path = dir / fs::path(u8"bild-\u017elu\u0165-\u65e5\u672c.bmp");
  const ZelImage image = DistinctPicture(6, 4, ZelImage::kColor);
  ASSERT_EQ(Save(path, image), kNone);
  EXPECT_TRUE(fs::is_regular_file(path));
  ZelImage loaded;
  ASSERT_EQ(Load(path, loaded), kNone);
  EXPECT_TRUE(SamePicture(loaded, image));
}

}  // namespace
