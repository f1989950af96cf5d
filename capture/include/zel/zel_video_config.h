/// @file
/// Video configuration files: the `[Video]` section of an .ini file that tells
/// ZelVideo which capture device to open and how.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

/// Where frames come from (the `Source=` key).
enum class ZelVideoSource : int32_t {
  kTest = 0,  ///< GStreamer's moving test pattern
  kV4l2 = 1,  ///< a V4L2 device node (Device=)
  kUri = 2,   ///< a network camera's stream or a video file (Uri=): rtsp, rtsps, http, https, file
  kAuto = 3,  ///< the first camera the device monitor lists
  kAravis = 4,  ///< a GigE Vision or USB3 Vision camera (Camera=, empty: the first one)
};

/// What a configuration file asks for. Only a successful parse fills one.
struct ZelVideoConfig {
  /// TimeoutMs when the file gives none.
  static constexpr int32_t kDefaultTimeoutMs = 3000;
  /// Largest TimeoutMs accepted.
  static constexpr int32_t kMaxTimeoutMs = 60000;
  /// Largest Width or Height accepted.
  static constexpr int32_t kMaxDimension = 16384;
  /// Largest FrameRate accepted, frames a second.
  static constexpr int32_t kMaxFrameRate = 1000;
  /// Fewest PixelBits accepted.
  static constexpr int32_t kMinPixelBits = 10;
  /// Most PixelBits accepted.
  static constexpr int32_t kMaxPixelBits = 16;

  /// Source=: where frames come from.
  ZelVideoSource source = ZelVideoSource::kTest;
  std::string device;  ///< Source=v4l2: the device node
  std::string uri;     ///< Source=uri
  std::string camera;  ///< Source=aravis: the camera's name; empty takes the first camera
  int32_t width = 0;   ///< 0: the source's own width, otherwise frames are scaled to it
  int32_t height = 0;  ///< 0: the source's own height
  /// Frames a second as a reduced fraction; a numerator of 0 takes the source's own rate.
  int32_t frame_rate_num = 0;
  /// Denominator of the frame rate, at least 1.
  int32_t frame_rate_den = 1;
  /// Longest wait for the device to start and for each frame.
  int32_t timeout_ms = kDefaultTimeoutMs;
  /// How many bits of a 16-bit gray frame the camera uses (Mono10: 10); such a
  /// frame becomes 8-bit gray by the top 8 of them. 0: by its top 8 bits.
  int32_t pixel_bits = 0;
};

/// Why a configuration was refused. The values are part of ZelVideo's error
/// codes (GetLastError) and never change.
enum class ZelVideoConfigError : int32_t {
  kNone = 0,               ///< success
  kFileNotFound = 1,       ///< no file at the path (or no path given)
  kFileUnreadable = 2,     ///< not a regular file, or reading it failed
  kFileTooLarge = 3,       ///< larger than kMaxVideoConfigBytes
  kNoVideoSection = 4,     ///< no [Video] section
  kSyntax = 5,             ///< a line that is no section, key=value pair or comment
  kUnknownKey = 6,         ///< a key in [Video] that is not one of the known ones
  kDuplicateKey = 7,       ///< a key given twice in [Video]
  kNoSource = 8,           ///< Source= missing or empty
  kUnknownSource = 9,      ///< Source= not test, v4l2, uri, auto or aravis
  kBadNumber = 10,         ///< a number that is not written as one
  kNumberOutOfRange = 11,  ///< a number outside its range
  kMissingValue = 12,      ///< Device= for v4l2 or Uri= for uri missing or empty
  kBadValue = 13,          ///< a text value with control characters, or a Uri without a scheme
  /// A Uri whose scheme is not one a camera speaks (rtsp, rtsps, http, https)
  /// nor file: other sources (FIFOs, endless files, ...) could hang or exhaust the program.
  kUnsupportedScheme = 14,
};

/// The reason for `error` in words.
const char* ZelVideoConfigErrorText(ZelVideoConfigError error);

namespace zel {

/// Whether a URI's scheme is one Source=uri takes: rtsp, rtsps, http, https
/// or file, in any case. The URI must start with a scheme.
bool IsCameraUriScheme(std::string_view uri);

/// Largest configuration file read, in bytes.
inline constexpr std::size_t kMaxVideoConfigBytes = 64 * 1024;

/// Parses the text of a configuration file. On success fills `config` and
/// returns kNone; otherwise leaves `config` unchanged, returns the reason and,
/// when `error_line` is given, stores the 1-based line at fault there (0 when
/// no single line is); when `reason` is given, it receives the fault in plain
/// words, naming the key and value at fault ("Width=0 is out of range: 1 to
/// 16384"), and is emptied on success.
///
/// Lines end with LF, CR LF or CR; a UTF-8 byte order mark is skipped. Blank
/// lines and lines starting with ';' or '#' are ignored; there are no comments
/// after a value, so a URI may hold ';' and '#'. Section names and keys are
/// matched without regard to case; a value may be wrapped in double quotes.
/// Other sections are skipped unread. Keys in [Video]: Source, Device, Uri,
/// Camera, Width and Height (1 to 16384), FrameRate (a decimal with up to 3
/// places, or N/D; above 0, at most 1000), TimeoutMs (1 to 60000, 3000 when
/// omitted), PixelBits (10 to 16: the bits used of 16-bit gray frames, as a
/// Mono10 or Mono12 camera sends them; omitted, their top 8 bits are taken).
/// A Uri must have a scheme IsCameraUriScheme takes.
ZelVideoConfigError ParseVideoConfig(std::string_view text, ZelVideoConfig& config,
                                     int32_t* error_line = nullptr, std::string* reason = nullptr);

/// Longest ReadVideoConfig waits for the file's bytes (the file's own
/// TimeoutMs is not known before they come).
inline constexpr std::chrono::milliseconds kVideoConfigReadTimeout{3000};

/// Reads and parses a configuration file, at most kMaxVideoConfigBytes long;
/// `error_line` and `reason` as for ParseVideoConfig. Only a regular file is
/// read, never a FIFO, a device or a /proc or /sys entry (which claim to be
/// regular but may block or never end: kFileUnreadable). The bytes are read
/// without waiting for data, on a thread of the reader's own; when they have
/// not come within kVideoConfigReadTimeout (a hung network mount), the file
/// is refused as kFileUnreadable and the thread is joined once the read ends.
ZelVideoConfigError ReadVideoConfig(const std::filesystem::path& file, ZelVideoConfig& config,
                                    int32_t* error_line = nullptr, std::string* reason = nullptr);

}  // namespace zel
