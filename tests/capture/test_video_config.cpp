// Tests of the video configuration (.ini) reader: the verdict and the line it
// blames for each kind of text, the values a good file gives, the shipped
// sample files, and reading from disk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <zel/zel_video_config.h>
#include <zel_test/gtest_names.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using CfgError = ZelVideoConfigError;

// The reader's verdicts and sources by name in failure messages (found by
// argument-dependent lookup, so beside the enums, in the global namespace).
void PrintTo(ZelVideoConfigError error, std::ostream* out) {
  *out << static_cast<int>(error) << " (" << ZelVideoConfigErrorText(error) << ")";
}
void PrintTo(ZelVideoSource source, std::ostream* out) { *out << static_cast<int>(source); }

namespace {

namespace fs = std::filesystem;

// A folder of the test's own, removed with all it holds.
class TemporaryFolder {
 public:
  // Tries up to 100 random names and stops at the first folder it creates. If none can be made,
  // path_ stays empty, which IsValid() reports, so a user must ask before building paths in it.
  TemporaryFolder() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const fs::path candidate =
          fs::temp_directory_path() / ("zel-test-" + std::to_string(random() % 1000000000000));
      std::error_code error;
      // create_directory returns true only when it made the folder itself. A name already taken
      // gives false and leads to another attempt, so path_ never names a folder someone else
      // filled, which matters because the destructor deletes everything in it.
      if (fs::create_directory(candidate, error)) path_ = candidate;
    }
  }
  // The error_code overload keeps a failed removal from throwing out of a destructor. remove_all
  // deletes a symbolic link itself and not what it points to, so links to outside files may be
  // left in the folder.
  ~TemporaryFolder() {
    std::error_code error;
    if (!path_.empty()) fs::remove_all(path_, error);
  }
  // A copy would hold the same path, and the first of the two to be destroyed would delete the
  // folder under the other.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  bool IsValid() const { return !path_.empty(); }
  const fs::path& Path() const { return path_; }
  // Only joins the names and creates nothing, so it also serves for files that must be absent and
  // for links or FIFOs a test makes itself.
  fs::path FilePath(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Writes `bytes` to the file `name` in `folder`: its path, or an empty one
// when it could not be written whole.
fs::path WriteTestFile(const TemporaryFolder& folder, const std::string& name,
                       const std::string& bytes) {
  const fs::path path = folder.FilePath(name);
  // Binary mode keeps line ends as given. In text mode Windows would write each LF as CR LF, and a
  // file meant to have an exact size would come out longer.
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only at that point still sets the stream's
  // fail state. The test of `out` must therefore come after it.
  out.close();
  return out ? path : fs::path();
}

// gtest builds a new fixture object for each test, so every test or parameter row gets an empty
// folder and file names cannot clash between tests.
class VideoConfigFiles : public testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty folder
  // path.
  void SetUp() override { ASSERT_TRUE(dir_.IsValid()); }
  TemporaryFolder dir_;
};

// One text with the verdict it must get. `line` counts from 1; 0 means that no line is to blame,
// as for a good file or a section or Source that is missing altogether.
struct ParseRow {
  std::string name;
  std::string text;
  CfgError error;
  int line;
};
// Without a PrintTo, gtest would show a row as raw bytes in its messages.
void PrintTo(const ParseRow& row, std::ostream* out) { *out << row.name; }

// The reader's verdict and the line it blames, for good files and each error.
std::vector<ParseRow> ParseRows() {
  std::vector<ParseRow> rows = {
      {"minimal", "[Video]\nSource=test\n", CfgError::kNone, 0},
      {"no final line end", "[Video]\nSource=test", CfgError::kNone, 0},
      {"any case, blanks around", "[ vIdEo ]\n  sOuRcE =\tTEST  \nwidth=320\nHEIGHT=240\n",
       CfgError::kNone, 0},
      {"BOM, CRLF, comments",
       "\xEF\xBB\xBF; first\r\n# second\r\n\r\n[Video]\r\nSource=v4l2\r\n"
       "Device=/dev/video3\r\n",
       CfgError::kNone, 0},
      {"CR only", "[Video]\rSource=test\rWidth=8\r", CfgError::kNone, 0},
      {"other sections skipped unread",
       "top line\n[Other]\nnot a pair\nWidth=abc\n[Video]\nSource=test\n[More]\nx", CfgError::kNone,
       0},
      {"section resumed", "[Video]\nSource=test\n[Other]\n[video]\nWidth=64\n", CfgError::kNone, 0},

      {"empty text", "", CfgError::kNoVideoSection, 0},
      {"pairs without section", "Source=test\n", CfgError::kNoVideoSection, 0},
      {"other section only", "[Videos]\nSource=test\n", CfgError::kNoVideoSection, 0},
      {"unclosed section", "[Video\nSource=test\n", CfgError::kSyntax, 1},
      {"line without =", "[Video]\nSource test\n", CfgError::kSyntax, 2},
      {"empty key", "[Video]\nSource=test\n = 5\n", CfgError::kSyntax, 3},
      {"misspelt key", "[Video]\nSource=test\nWidht=640\n", CfgError::kUnknownKey, 3},
      {"key twice, other case", "[Video]\nSource=test\nsource=v4l2\n", CfgError::kDuplicateKey, 3},
      {"no source", "[Video]\nWidth=64\n", CfgError::kNoSource, 0},
      {"empty source", "[Video]\nSource=\n", CfgError::kNoSource, 2},
      {"unknown source", "[Video]\nSource=webcam\n", CfgError::kUnknownSource, 2},
      {"v4l2 without device", "[Video]\nWidth=64\nSource=v4l2\n", CfgError::kMissingValue, 3},
      {"v4l2 with empty device", "[Video]\nSource=v4l2\nDevice=\n", CfgError::kMissingValue, 2},
      {"uri without uri", "[Video]\nSource=uri\n", CfgError::kMissingValue, 2},
      {"uri without scheme", "[Video]\nSource=uri\nUri=/home/me/clip.mp4\n", CfgError::kBadValue,
       3},
  };
  // Only the schemes a camera speaks, and files: others reach sources that
  // block on a FIFO or read without end. Each row is named by its scheme.
  const auto scheme = [](std::string_view uri) {
    return "scheme of " + std::string(uri.substr(0, uri.find(':')));
  };
  // The mixed-case entries check that a scheme is matched without regard to case.
  for (const char* uri : {"rtsp://192.0.2.1/s", "RTSPS://192.0.2.1/s", "http://192.0.2.1/v",
                          "https://192.0.2.1/v", "File:///tmp/clip.mp4"}) {
    rows.push_back(
        {scheme(uri), "[Video]\nSource=uri\nUri=" + std::string(uri) + "\n", CfgError::kNone, 0});
  }
  // Here Uri comes before Source, so the blamed line is 2 and the scheme must be judged even
  // though the source kind is only read later. "rtspx" shows that starting with a permitted scheme
  // is not enough, and "data:,x" that a scheme counts without "//" after it.
  for (const char* uri : {"pushfile:///tmp/zel.fifo", "multifile:///dev/zero", "fd://0",
                          "ftp://192.0.2.1/clip.mp4", "rtspx://192.0.2.1/s", "data:,x"}) {
    rows.push_back({scheme(uri), "[Video]\nUri=" + std::string(uri) + "\nSource=uri\n",
                    CfgError::kUnsupportedScheme, 2});
  }
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows:
  // unsplit, the "de" of "deo0" would become part of the character code.
  rows.push_back({"control character",
                  "[Video]\nSource=v4l2\nDevice=/dev/vi\x01"
                  "deo0\n",
                  CfgError::kBadValue, 3});
  // An array, so that sizeof knows the full length. Built from a plain pointer, the string would
  // end at the NUL and leave a good file naming /dev/video0. The 1 taken off below is the
  // literal's own terminator.
  static constexpr char kWithNul[] = "[Video]\nSource=v4l2\nDevice=/dev/video0\0/x\n";
  rows.push_back(
      {"NUL inside a value", std::string(kWithNul, sizeof(kWithNul) - 1), CfgError::kBadValue, 3});

  const auto number = [&rows](const char* key, const std::string& value, CfgError error) {
    rows.push_back({std::string(key) + "=" + (value.empty() ? "(empty)" : value),
                    "[Video]\nSource=test\n" + std::string(key) + "=" + value + "\n", error,
                    error == CfgError::kNone ? 0 : 3});
  };
  // The rows separate text that is no number (kBadNumber) from a well-formed number outside the
  // limits (kNumberOutOfRange).
  number("Width", "abc", CfgError::kBadNumber);
  number("Width", "", CfgError::kBadNumber);
  number("Width", "64 0", CfgError::kBadNumber);
  number("Width", "0x40", CfgError::kBadNumber);
  // Two signs make it malformed, whereas "-5" below is a proper number that is merely too small.
  number("Width", "+-5", CfgError::kBadNumber);
  // A comment after a value is not stripped but belongs to the value, so the whole text fails as a
  // number.
  number("Width", "640 ; pixels", CfgError::kBadNumber);
  number("Width", "0", CfgError::kNumberOutOfRange);
  number("Width", "-5", CfgError::kNumberOutOfRange);
  // One above the largest size; 16384 itself is accepted in the Height row below.
  number("Width", "16385", CfgError::kNumberOutOfRange);
  // Too large for a 64-bit integer, yet the verdict must be out of range and not malformed, so an
  // overflow while converting has to be told apart from bad text.
  number("Height", "99999999999999999999999", CfgError::kNumberOutOfRange);
  number("Height", "16384", CfgError::kNone);
  // Four decimal places are malformed, while the three of "1000.001" below are read as a number
  // and then found to be above 1000.
  number("FrameRate", "29.9701", CfgError::kBadNumber);
  number("FrameRate", "1e3", CfgError::kBadNumber);
  number("FrameRate", "30.", CfgError::kBadNumber);
  number("FrameRate", "30/", CfgError::kBadNumber);
  number("FrameRate", "0", CfgError::kNumberOutOfRange);
  number("FrameRate", "-0.5", CfgError::kNumberOutOfRange);
  number("FrameRate", "1000.001", CfgError::kNumberOutOfRange);
  // A zero denominator is a matter of range, not of form, and must be caught before anything
  // divides by it.
  number("FrameRate", "30/0", CfgError::kNumberOutOfRange);
  // 2001/2 is 1000.5, just over the limit of 1000, so the limit applies to the quotient and not to
  // the numerator alone.
  number("FrameRate", "2001/2", CfgError::kNumberOutOfRange);
  number("FrameRate", "1000", CfgError::kNone);
  number("TimeoutMs", "0", CfgError::kNumberOutOfRange);
  number("TimeoutMs", "60001", CfgError::kNumberOutOfRange);
  number("TimeoutMs", "60000", CfgError::kNone);
  // Only 10 to 16 may be written in a file. The 0 that the configuration holds when PixelBits is
  // absent is a default, not a permitted value.
  number("PixelBits", "9", CfgError::kNumberOutOfRange);
  number("PixelBits", "17", CfgError::kNumberOutOfRange);
  number("PixelBits", "8bit", CfgError::kBadNumber);
  number("PixelBits", "10", CfgError::kNone);
  number("PixelBits", "16", CfgError::kNone);
  return rows;
}

struct ReasonRow {
  std::string name;
  std::string text;
  std::string reason;  // how the reason starts; none for a good file
};
void PrintTo(const ReasonRow& row, std::ostream* out) { *out << row.name; }

// The reason in words names what is at fault and why, and only a failure has one.
std::vector<ReasonRow> ReasonRows() {
  const std::string head("[Video]\nSource=test\n");
  return {
      {"good", head, ""},
      {"no section", "Source=test\n", "no [Video] section"},
      {"not a pair", "[Video]\nSource test\n",
       "'Source test' is no section, key=value pair or comment"},
      {"unclosed section", "[Video\n", "'[Video' lacks its closing ']'"},
      {"unknown key", head + "Widht=5\n", "unknown key 'Widht'; the keys are"},
      {"twice", head + "Width=5\nwidth=6\n", "Width is given again (first on line 3)"},
      {"unknown source", "[Video]\nSource=webcam\n",
       "Source 'webcam' is not test, v4l2, uri, auto or aravis"},
      {"not a number", head + "Height=tall\n", "Height 'tall' is not a number"},
      {"out of range", head + "TimeoutMs=0\n", "TimeoutMs=0 is out of range: 1 to 60000"},
      {"pixel bits out of range", head + "PixelBits=7\n", "PixelBits=7 is out of range: 10 to 16"},
      {"no device", "[Video]\nSource=v4l2\n", "Source=v4l2 needs a Device"},
      {"control character", head + "Camera=a\x01\n", "Camera holds a control character"},
      {"no scheme", "[Video]\nSource=uri\nUri=/tmp/x\n", "the Uri '/tmp/x' has no scheme"},
      {"scheme", "[Video]\nSource=uri\nUri=ftp://host/x\n",
       "the scheme ftp is not a camera's: Uri takes rtsp, rtsps, http, https or file"},
      {"long value cut short", head + "Width=" + std::string(500, '9') + "x\n",
       "Width '" + std::string(60, '9') + "...' is not a number"},
  };
}

// One good text and each field it must produce. Numbers the text leaves out are expected at their
// defaults, so a row also shows that one key does not disturb another.
struct ValueRow {
  const char* name;
  const char* text;
  ZelVideoSource source;
  const char* place;  // Device, Uri or Camera, whichever the source uses
  int width;
  int height;
  int rateNum;
  int rateDen;
  int timeout;
  int pixelBits;
};
void PrintTo(const ValueRow& row, std::ostream* out) { *out << row.name; }

struct SampleRow {
  const char* name;
  const char* file;
  ZelVideoSource source;
};
void PrintTo(const SampleRow& row, std::ostream* out) { *out << row.name; }

}  // namespace

class Parse : public testing::TestWithParam<ParseRow> {};

TEST_P(Parse, VerdictAndLine) {
  const ParseRow& row = GetParam();
  ZelVideoConfig config;
  // A marker no row's text contains. If it is still there after a failure, the reader did not
  // write a half-read configuration into the caller's object.
  config.camera = "untouched";
  // Neither 0 nor a line number, so the check fails if the reader leaves the output unset, on
  // success as well as on error.
  int32_t error_line = -1;
  const CfgError result = zel::ParseVideoConfig(row.text, config, &error_line);
  EXPECT_EQ(result, row.error);
  EXPECT_EQ(error_line, row.line);
  if (row.error != CfgError::kNone) {
    EXPECT_EQ(config.camera, "untouched");
  }
  // Covers kNone too: every verdict the rows produce must have a text.
  EXPECT_GT(std::strlen(ZelVideoConfigErrorText(result)), 0u);
}

INSTANTIATE_TEST_SUITE_P(VideoConfig, Parse, testing::ValuesIn(ParseRows()), zel_test::RowName());

class Reasons : public testing::TestWithParam<ReasonRow> {};

TEST_P(Reasons, NameTheFault) {
  const ReasonRow& row = GetParam();
  ZelVideoConfig config;
  // Old text that a successful parse has to clear; otherwise a caller reusing the string would see
  // the reason of an earlier failure.
  std::string why = "stale";
  zel::ParseVideoConfig(row.text, config, nullptr, &why);
  if (row.reason.empty()) {
    EXPECT_TRUE(why.empty()) << why;
  } else {
    // Compares only the beginning, so a row can stop at "the keys are" and need no change when the
    // list of keys after it grows.
    EXPECT_TRUE(why.starts_with(row.reason)) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(VideoConfig, Reasons, testing::ValuesIn(ReasonRows()),
                         zel_test::RowName());

class Values : public testing::TestWithParam<ValueRow> {};

// What a good file puts into the configuration.
TEST_P(Values, OfAGoodFile) {
  const ValueRow& row = GetParam();
  ZelVideoConfig config;
  // Fatal, because the fields mean nothing to compare once the parse has failed.
  ASSERT_EQ(zel::ParseVideoConfig(row.text, config), CfgError::kNone);
  EXPECT_EQ(config.source, row.source);
  // Joining the three checks the unused ones as well: text left in any of them would lengthen the
  // result. For a test source all three must be empty.
  EXPECT_EQ(config.device + config.uri + config.camera, row.place);
  EXPECT_EQ(config.width, row.width);
  EXPECT_EQ(config.height, row.height);
  EXPECT_EQ(config.frame_rate_num, row.rateNum);
  EXPECT_EQ(config.frame_rate_den, row.rateDen);
  EXPECT_EQ(config.timeout_ms, row.timeout);
  EXPECT_EQ(config.pixel_bits, row.pixelBits);
}

// Rates are kept as fractions in lowest terms: 29.97 becomes 2997/100, 7.5 becomes 75/10 and then
// 15/2, and 60/2 becomes 30/1. With no FrameRate the fraction is 0/1, so the denominator is never
// 0. The other defaults seen here are size 0, a time-out of 3000 and 0 pixel bits.
INSTANTIATE_TEST_SUITE_P(
    VideoConfig, Values,
    testing::Values(ValueRow{"defaults", "[Video]\nSource=Test\n", ZelVideoSource::kTest, "", 0, 0,
                             0, 1, 3000, 0},
                    ValueRow{"v4l2, all numbers",
                             "[Video]\nSource=V4L2\nDevice=/dev/video2\nWidth=640\nHeight=480\n"
                             "FrameRate=30\nTimeoutMs=250\n",
                             ZelVideoSource::kV4l2, "/dev/video2", 640, 480, 30, 1, 250, 0},
                    ValueRow{"uri keeps ; and #, quotes dropped",
                             "[Video]\nSource=uri\nUri=\"rtsp://h:554/a;b#c\"\nFrameRate=29.97\n",
                             ZelVideoSource::kUri, "rtsp://h:554/a;b#c", 0, 0, 2997, 100, 3000, 0},
                    ValueRow{"aravis, fraction reduced",
                             "[Video]\nSource=aravis\nCamera=Basler-1\nFrameRate=60/2\n",
                             ZelVideoSource::kAravis, "Basler-1", 0, 0, 30, 1, 3000, 0},
                    ValueRow{"auto, ntsc rate", "[Video]\nSource=AUTO\nFrameRate=30000/1001\n",
                             ZelVideoSource::kAuto, "", 0, 0, 30000, 1001, 3000, 0},
                    ValueRow{"half places", "[Video]\nSource=test\nFrameRate=7.5\nWidth=+8\n",
                             ZelVideoSource::kTest, "", 8, 0, 15, 2, 3000, 0},
                    ValueRow{"aravis, Mono12", "[Video]\nSource=aravis\nPixelBits=12\n",
                             ZelVideoSource::kAravis, "", 0, 0, 0, 1, 3000, 12}),
    zel_test::RowName());

class SampleFiles : public testing::TestWithParam<SampleRow> {};

// The sample files shipped in video/ are good files of their kind.
TEST_P(SampleFiles, AreGood) {
  const SampleRow& row = GetParam();
  ZelVideoConfig config;
  // ZEL_SOURCE_DIR has to be defined by the build as a string. It makes the path independent of
  // the directory the tests are started from.
  const auto path = fs::path(ZEL_SOURCE_DIR) / "video" / row.file;
  ASSERT_EQ(zel::ReadVideoConfig(path, config), CfgError::kNone);
  EXPECT_EQ(config.source, row.source);
}

INSTANTIATE_TEST_SUITE_P(
    VideoConfig, SampleFiles,
    testing::Values(SampleRow{"test pattern", "test_pattern.ini", ZelVideoSource::kTest},
                    SampleRow{"webcam", "webcam.ini", ZelVideoSource::kV4l2},
                    SampleRow{"ip camera", "ip_camera.ini", ZelVideoSource::kUri},
                    SampleRow{"industrial camera", "industrial_camera.ini",
                              ZelVideoSource::kAravis}),
    zel_test::RowName());

// Reading from disk: what is not a readable, small regular file is refused
// without blocking; the limit itself is allowed.
TEST_F(VideoConfigFiles, ReadFile) {
  ZelVideoConfig config;
  EXPECT_EQ(zel::ReadVideoConfig({}, config), CfgError::kFileNotFound);
  EXPECT_EQ(zel::ReadVideoConfig(dir_.FilePath("absent.ini"), config), CfgError::kFileNotFound);
  // A folder exists, so the verdict is unreadable and not "not found".
  EXPECT_EQ(zel::ReadVideoConfig(dir_.Path(), config), CfgError::kFileUnreadable);

  std::string text("[Video]\r\nSource=test\r\nWidth=96\r\n");
  // Pads with empty lines, which the parser ignores, to exactly the largest permitted size. The
  // subtraction is unsigned and relies on the limit being larger than the text above.
  text.append(zel::kMaxVideoConfigBytes - text.size(), '\n');
  // If the file could not be written, WriteTestFile returns an empty path, which reads as
  // kFileNotFound and fails this check, so no separate test of the write is needed.
  EXPECT_EQ(zel::ReadVideoConfig(WriteTestFile(dir_, "limit.ini", text), config), CfgError::kNone);
  // Shows that the contents of the largest file were really parsed, not just that its size was
  // accepted.
  EXPECT_EQ(config.width, 96);
  text.append(1, '\n');
  EXPECT_EQ(zel::ReadVideoConfig(WriteTestFile(dir_, "over.ini", text), config),
            CfgError::kFileTooLarge);
}

// FIFOs, symbolic links to /proc and /sys, and their swapping are POSIX
// things; Windows has none of them in the form these cases build.
#ifndef _WIN32

// A FIFO, which would block the read until a writer came, is refused.
TEST_F(VideoConfigFiles, ReadFileRefusesFifo) {
  ZelVideoConfig config;
  const fs::path fifo = dir_.FilePath("fifo.ini");
  // The mode lets the owner read and write, so the refusal must come from the kind of file and not
  // from its permissions.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(zel::ReadVideoConfig(fifo, config), CfgError::kFileUnreadable);
}

struct EntryRow {
  const char* name;
  const char* target;
  bool needsRoot;
};
void PrintTo(const EntryRow& row, std::ostream* out) { *out << row.name; }

// Joins the folder fixture with parameters through WithParamInterface, because TestWithParam
// derives from testing::Test itself and would bring in that base a second time.
class ProcAndSysEntries : public VideoConfigFiles, public testing::WithParamInterface<EntryRow> {};

// Entries of /proc and /sys claim to be regular files but may block (a
// link to /proc/kmsg held start-up until killed), never end or change as
// they are read: each is refused at once, with its reason.
TEST_P(ProcAndSysEntries, AreRefused) {
  const EntryRow& row = GetParam();
  // Without root the open could fail for lack of permission, and the row would then say nothing
  // about how the entry itself is recognised.
  if (row.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "reading /proc/kmsg needs root";
  std::error_code error;
  // Skips where the entry does not exist, as on systems without /proc or in some containers. It
  // also confirms that the entry does pass for a regular file, which is the case being tested.
  if (!fs::is_regular_file(row.target, error)) {
    GTEST_SKIP() << row.target << " is not on this machine";
  }
  // Row names such as "/proc/kmsg" contain slashes, which would act as folder separators in a file
  // name, so the name is converted first.
  const fs::path link = dir_.FilePath("link-" + zel_test::GtestName(row.name));
  // The path handed to the reader lies in an ordinary folder, so its spelling gives no hint of
  // /proc or /sys; the reader has to judge what the link leads to.
  fs::create_symlink(row.target, link, error);
  ASSERT_FALSE(error) << error.message();
  ZelVideoConfig config;
  std::string reason;
  EXPECT_EQ(zel::ReadVideoConfig(link, config, nullptr, &reason), CfgError::kFileUnreadable);
  EXPECT_EQ(reason, "a /proc or /sys entry, not a file: it may block or never end");
}

INSTANTIATE_TEST_SUITE_P(VideoConfig, ProcAndSysEntries,
                         testing::Values(EntryRow{"/proc/kmsg", "/proc/kmsg", true},
                                         EntryRow{"/proc/self/status", "/proc/self/status", false},
                                         EntryRow{"/sys file", "/sys/kernel/uevent_seqnum", false}),
                         zel_test::RowName());

// A FIFO put in the place of a regular file between the reader's look at
// the path and its opening is refused, not waited on for ever.
TEST_F(VideoConfigFiles, FileSwappedForFifo) {
  const std::string regular =
      WriteTestFile(dir_, "swap-regular.ini", "[Video]\nSource=test\n").string();
  ASSERT_FALSE(regular.empty());
  const std::string fifo = dir_.FilePath("swap.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string path = dir_.FilePath("swapped.ini").string();
  const std::string next = dir_.FilePath("swapped.next").string();
  // The path must exist before the swapper starts, since the first read may come before the first
  // swap.
  ASSERT_EQ(::symlink(regular.c_str(), path.c_str()), 0);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // Alternates the target on each pass, building the new link under a second name and renaming
    // it over the path. rename replaces the old link in one step, so the path is never absent and
    // kFileNotFound is not an acceptable outcome. The unlink first clears a link that a failed
    // rename left behind, which would make symlink fail.
    for (bool to_fifo = true; !stop; to_fifo = !to_fifo) {
      ::unlink(next.c_str());
      if (::symlink((to_fifo ? fifo : regular).c_str(), next.c_str()) == 0) {
        ::rename(next.c_str(), path.c_str());
      }
    }
  });
  // Opening the FIFO would block until a writer comes: one comes after
  // 10 s, so that a blocked read ends and the test reports it.
  constexpr auto kPatience = std::chrono::seconds(10);
  std::atomic<bool> reads_done{false};
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [start] { return std::chrono::steady_clock::now() - start; };
  // Checks every 10 ms, so it ends soon after reads_done is set, and does nothing to the FIFO
  // until the 10 s have passed.
  std::thread rescuer([&] {
    while (!reads_done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (elapsed() < kPatience) continue;
      // With O_NONBLOCK, opening a FIFO for writing fails at once when no reader has it open, so
      // this thread cannot get stuck itself. When a read is waiting, the open succeeds and
      // releases it, and the close then gives it end of file.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  });
  std::vector<int> outcomes;
  // A single read may or may not meet a swap at the critical moment, so up to 1000 are made. The
  // time check ends the loop after a read that had to be rescued.
  for (int round = 0; round < 1000 && elapsed() < kPatience; ++round) {
    ZelVideoConfig config;
    const CfgError error = zel::ReadVideoConfig(path, config);
    // Either verdict is right, depending on which target the reader met. Anything else is kept for
    // the check at the end.
    if (error != CfgError::kNone && error != CfgError::kFileUnreadable) {
      outcomes.push_back(static_cast<int>(error));
    }
  }
  // Measured before the threads are joined, so the time they take to finish does not count as
  // waiting.
  const bool waited = elapsed() >= kPatience;
  // Both flags must be set before the joins, or the loops would never end. Nothing between
  // starting and joining the threads may return early, as a fatal assertion does: destroying a
  // std::thread that is still joinable terminates the program.
  reads_done = true;
  stop = true;
  swapper.join();
  rescuer.join();
  EXPECT_FALSE(waited) << "a read waited on the FIFO";
  // Comparing with an empty vector makes a failure print the unexpected codes themselves.
  EXPECT_EQ(outcomes, std::vector<int>());
}

#endif  // _WIN32
