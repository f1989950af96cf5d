// zel::Result and zel::Status, the pictures ZelImage makes on request, and
// zel::ReadBmp / zel::WriteBmp with the error codes a caller acts on.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <zel/zel_file_access.h>
#include <zel/zel_image.h>
#include <zel/zel_result.h>

namespace {

using zel::Error;
using zel::ErrorCode;

// An Error converts to a Result just as a plain value does. The ASSERT on the bool comes before
// anything reads the value, so a wrong state ends the test there.
TEST(ResultTest, HoldsAValueOrAnError) {
  zel::Result<int> value = 7;
  ASSERT_TRUE(value);
  EXPECT_TRUE(value.has_value());
  EXPECT_EQ(*value, 7);
  EXPECT_EQ(value.value(), 7);

  const zel::Result<int> failed = Error{ErrorCode::kDamaged, "bad header", "in.bmp"};
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::kDamaged);
  // Caught by hand because the contents of the exception are checked too: it carries the same code
  // and path as the Result. FAIL returns from the test when nothing is thrown.
  try {
    (void)failed.value();
    FAIL() << "value() of an error did not throw";
  } catch (const zel::Exception& e) {
    EXPECT_EQ(e.error().code, ErrorCode::kDamaged);
    EXPECT_EQ(e.error().path, "in.bmp");
    EXPECT_STREQ(e.what(), "in.bmp: bad header");
  }
  // A move-only value moves out.
  zel::Result<std::unique_ptr<int>> owned = std::make_unique<int>(3);
  // A unique_ptr cannot be copied, so this line compiles only if value() on an rvalue lets the
  // held object be moved out.
  const std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 3);
}

TEST(ResultTest, StatusIsSuccessOrAnError) {
  const zel::Status ok;
  EXPECT_TRUE(ok);
  // error() may be asked of a success as well, and then gives kNone.
  EXPECT_EQ(ok.error().code, ErrorCode::kNone);
  EXPECT_NO_THROW(ok.value());
  const zel::Status failed = Error{ErrorCode::kCannotWrite, "disk full", {}};
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "disk full");  // no path: the reason alone
  EXPECT_THROW(failed.value(), zel::Exception);
}

TEST(ResultTest, EveryCodeHasItsOwnText) {
  std::set<std::string> texts;
  // Walks the codes by number, so they must run from 0 without gaps and kCannotWrite must stay the
  // last. A code added after it needs a new bound here and below.
  for (int32_t code = 0; code <= static_cast<int32_t>(ErrorCode::kCannotWrite); ++code) {
    const std::string text = zel::ErrorCodeText(static_cast<ErrorCode>(code));
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "Unknown error") << code;
    texts.insert(text);
  }
  // The set drops repeats, so two codes sharing one text would leave it smaller than the number of
  // codes.
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(ErrorCode::kCannotWrite) + 1);
  EXPECT_STREQ(zel::ErrorCodeText(static_cast<ErrorCode>(99)), "Unknown error");
}

TEST(ImageTest, EmptyTestChartAndBlank) {
  const ZelImage empty = ZelImage::Empty();
  EXPECT_EQ(empty.Data(), nullptr);
  EXPECT_EQ(empty.Width(), 0);
  EXPECT_EQ(empty.Height(), 0);

  const ZelImage chart = ZelImage::TestChart();
  // The default constructor makes the test chart too, which the byte comparison below confirms.
  const ZelImage made;
  ASSERT_EQ(chart.Width(), 512);
  ASSERT_EQ(chart.Height(), 480);
  EXPECT_TRUE(std::equal(chart.Data(), chart.Data() + chart.ByteSize(), made.Data()));

  // The last argument is the value given to each byte of the picture, so all three channels hold
  // 7.
  const ZelImage blank = ZelImage::Blank(5, 3, ZelImage::kColor, 7).value();
  EXPECT_EQ(blank.Width(), 5);
  EXPECT_EQ(blank.Height(), 3);
  EXPECT_EQ(blank.ColorMode(), ZelImage::kColor);
  EXPECT_EQ(blank.BitDepth(), 24);
  EXPECT_TRUE(
      std::all_of(blank.Data(), blank.Data() + blank.ByteSize(), [](uint8_t v) { return v == 7; }));
}

TEST(ImageTest, BlankRefusesWhatItCannotMake) {
  // Bad sides and bad modes are invalid arguments. The last two rows have positive sides and a
  // good mode, so only size can refuse them: 2^15 by 2^14 is 2^29 pixels, and a colour row of
  // INT32_MAX pixels needs more bytes than an int32_t counts.
  const struct {
    int32_t width, height, mode;
    ErrorCode code;
  } cases[] = {
      {0, 4, ZelImage::kGray, ErrorCode::kInvalidArgument},
      {4, -1, ZelImage::kGray, ErrorCode::kInvalidArgument},
      {4, 4, 2, ErrorCode::kInvalidArgument},
      {4, 4, -1, ErrorCode::kInvalidArgument},
      {1 << 15, 1 << 14, ZelImage::kGray, ErrorCode::kTooLarge},
      {INT32_MAX, 1, ZelImage::kColor, ErrorCode::kTooLarge},
  };
  for (const auto& k : cases) {
    const zel::Result<ZelImage> blank = ZelImage::Blank(k.width, k.height, k.mode);
    ASSERT_FALSE(blank) << k.width << " x " << k.height << " mode " << k.mode;
    EXPECT_EQ(blank.error().code, k.code) << k.width << " x " << k.height << " mode " << k.mode;
  }
}

// A folder of the test's own, removed at the end.
class BmpFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int count = 0;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The counter keeps names apart within one process even when two tests read the same clock
    // tick.
    dir_ = std::filesystem::temp_directory_path() /
           ("zel-bmp-" + std::to_string(stamp) + "-" + std::to_string(count++));
    // create_directory returns false for a folder that already exists, so a test never starts in
    // one with older files. A failure here skips the test body.
    ASSERT_TRUE(std::filesystem::create_directory(dir_));
  }
  void TearDown() override {
    std::error_code ignored;
    // Full owner rights come first, since deleting entries needs write and search permission on
    // the folder. The error_code overloads keep a failed clean-up from throwing.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path dir_;
};

ZelImage Picture() {
  ZelImage image = ZelImage::Blank(7, 5, ZelImage::kColor).value();
  for (int32_t y = 0; y < 5; ++y) {
    // A row is 7 * 3 = 21 bytes, which a BMP file has to pad to 24. The largest value is 20 * 11 +
    // 4 * 3 = 232, so nothing wraps.
    for (int32_t x = 0; x < 21; ++x) image.Row(y)[x] = static_cast<uint8_t>(x * 11 + y * 3);
  }
  return image;
}

TEST_F(BmpFileTest, WritesAndReadsBack) {
  const ZelImage image = Picture();
  const std::filesystem::path file = dir_ / "out.bmp";
  ASSERT_TRUE(zel::WriteBmp(file, image));
  const zel::Result<ZelImage> read = zel::ReadBmp(file);
  ASSERT_TRUE(read) << read.error().Message();
  ASSERT_EQ(read->Width(), 7);
  ASSERT_EQ(read->ColorMode(), ZelImage::kColor);
  EXPECT_TRUE(std::equal(image.Data(), image.Data() + image.ByteSize(), read->Data()));
}

TEST_F(BmpFileTest, ReadErrorsNameTheCauseAndThePath) {
  const std::filesystem::path valid = dir_ / "valid.bmp";
  ASSERT_TRUE(zel::WriteBmp(valid, Picture()));
  std::vector<char> bytes(std::filesystem::file_size(valid));
  std::ifstream(valid, std::ios::binary)
      .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Saves the first size bytes of the valid file under a new name. The temporary stream closes at
  // the end of its statement, so the file is complete before its path is returned.
  const auto write = [&](const char* name, std::size_t size) {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(size));
    return dir_ / name;
  };
  std::filesystem::create_directory(dir_ / "folder.bmp");
  std::ofstream(dir_ / "text.bmp") << "not a picture at all, just words";
  // Building this table also writes the two shortened files. cut.bmp lacks its last 10 bytes,
  // while header.bmp ends at byte 30, inside the 54 bytes of a BMP file header and 40-byte info
  // header. text.bmp does not begin with the BM signature, so it counts as unknown, not damaged.
  const struct {
    std::filesystem::path path;
    ErrorCode code;
  } cases[] = {
      {dir_ / "missing.bmp", ErrorCode::kNotFound},
      {dir_ / "no such folder" / "x.bmp", ErrorCode::kNotFound},
      {dir_ / "text.bmp" / "x.bmp", ErrorCode::kNotFound},  // a file where a folder should be
      {dir_ / "folder.bmp", ErrorCode::kCannotOpen},
      {write("cut.bmp", bytes.size() - 10), ErrorCode::kDamaged},
      {write("header.bmp", 30), ErrorCode::kDamaged},
      {dir_ / "text.bmp", ErrorCode::kUnknownFormat},
      {"", ErrorCode::kInvalidArgument},
  };
  for (const auto& k : cases) {
    const zel::Result<ZelImage> read = zel::ReadBmp(k.path);
    ASSERT_FALSE(read) << k.path;
    EXPECT_EQ(read.error().code, k.code) << k.path << ": " << read.error().Message();
    EXPECT_EQ(read.error().path, k.path.string());
    EXPECT_FALSE(read.error().reason.empty()) << k.path;
  }
}

#if !defined(_WIN32)
// Runs the rest of the scope as another user when root, so that a file's
// permissions hold (root reads any file).
class NotRoot {
 public:
  // The user changes only when root, and changed_ is true only if that worked. seteuid leaves the
  // real user as root, which lets the destructor change back.
  NotRoot() : changed_(::geteuid() == 0 && ::seteuid(65534) == 0) {}
  ~NotRoot() {
    // Later tests would run as the wrong user, and a destructor has no way to return the failure.
    if (changed_ && ::seteuid(0) != 0) std::abort();
  }
  NotRoot(const NotRoot&) = delete;
  NotRoot& operator=(const NotRoot&) = delete;
  // False only when the process is root and could not become another user.
  bool Ok() const { return changed_ || ::geteuid() != 0; }

 private:
  bool changed_;
};

TEST_F(BmpFileTest, RefusedAccessIsPermissionDenied) {
  const std::filesystem::path file = dir_ / "secret.bmp";
  ASSERT_TRUE(zel::WriteBmp(file, Picture()));
  // Others may pass through the folder, so the refusal comes from the file itself and not from the
  // way to it.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_exec);
  std::filesystem::permissions(file, std::filesystem::perms::none);
  // Made after the file and its permissions are set, which needs the owner's rights. It ends with
  // the test body, so TearDown runs as the first user again.
  const NotRoot other;
  if (!other.Ok()) GTEST_SKIP() << "cannot leave root";
  const zel::Result<ZelImage> read = zel::ReadBmp(file);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, ErrorCode::kPermissionDenied) << read.error().Message();
}
#endif  // A file closed to its reader is a POSIX mode.

TEST_F(BmpFileTest, WriteErrors) {
  const ZelImage image = Picture();
  std::filesystem::create_directory(dir_ / "folder.bmp");
  // Opening a folder for writing gives kCannotWrite, where reading one gave kCannotOpen.
  const struct {
    std::filesystem::path path;
    ZelImage image;
    ErrorCode code;
  } cases[] = {
      {dir_ / "no such folder" / "x.bmp", image, ErrorCode::kNotFound},
      {dir_ / "folder.bmp", image, ErrorCode::kCannotWrite},
      {dir_ / "empty.bmp", ZelImage::Empty(), ErrorCode::kInvalidArgument},
      {"", image, ErrorCode::kInvalidArgument},
  };
  for (const auto& k : cases) {
    const zel::Status written = zel::WriteBmp(k.path, k.image);
    ASSERT_FALSE(written) << k.path;
    EXPECT_EQ(written.error().code, k.code) << k.path << ": " << written.error().Message();
    EXPECT_EQ(written.error().path, k.path.string());
  }
  // The empty picture must be refused before the file is created.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "empty.bmp"));
}

}  // namespace
