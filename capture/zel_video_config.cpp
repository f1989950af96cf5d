/*
 * Turns the [Video] section of an .ini text into a ZelVideoConfig, or into an error code with a
 * line number and a reason in words. ReadVideoConfig fetches the bytes on a worker thread under a
 * time limit, then hands them to ParseVideoConfig, which works on memory alone. The parser walks
 * the lines, passes values through ApplyValue into a local config, and stops at the first error.
 * Rules that involve several keys are checked after the last line, because keys may come in any
 * order. The caller's config is written on full success and left as it was on failure; error_line
 * and reason may be null.
 */
#include <zel/zel_video_config.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "zel_video_config_file.h"
#include "zel_worker.h"

namespace {

using Error = ZelVideoConfigError;

// The UTF-8 byte order mark, which some editors put at the start of a text file. Left in place, it
// would stick to the first line, and a leading "[Video]" would not be seen as a section.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Narrows the view without copying, so the result points into the caller's text and lives no
// longer than that. A text of blanks alone gives an empty view.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Maps A to Z and leaves other bytes alone, whatever the locale. Unlike std::tolower, it has no
// trouble with negative char values, such as the bytes of UTF-8 text.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool HasControlCharacter(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for values below 0x20.
    // The cast keeps UTF-8 text in paths and names acceptable.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return true;
  }
  return false;
}

// A decimal integer: an optional sign, then digits only. A number too large
// for 64 bits counts as out of range.
Error ParseInteger(std::string_view text, int64_t& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Catches an empty value and a sign with nothing after it. A second sign, as in "+-5", fails the
  // digit check below.
  if (text.empty()) return Error::kBadNumber;
  for (const char c : text) {
    if (c < '0' || c > '9') return Error::kBadNumber;
  }
  uint64_t magnitude = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // 9223372036854775808 fits in the unsigned magnitude but not in int64_t, hence the second test.
  // With the magnitude held to INT64_MAX, the negation below cannot overflow; the lowest int64_t
  // value itself is refused as well.
  if (ec == std::errc::result_out_of_range || magnitude > uint64_t{INT64_MAX}) {
    return Error::kNumberOutOfRange;
  }
  if (ec != std::errc() || ptr != text.data() + text.size()) return Error::kBadNumber;
  value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return Error::kNone;
}

// Both ends of the range are allowed and must fit in int32_t, since the cast relies on them. `out`
// keeps its old value on failure.
Error ParseRange(std::string_view text, int64_t low, int64_t high, int32_t& out) {
  int64_t value = 0;
  if (const Error e = ParseInteger(text, value); e != Error::kNone) return e;
  if (value < low || value > high) return Error::kNumberOutOfRange;
  out = static_cast<int32_t>(value);
  return Error::kNone;
}

// "30", "29.97" (up to three places) or "30000/1001", above 0 and at most
// kMaxFrameRate, as a reduced fraction.
Error ParseFrameRate(std::string_view text, int32_t& num, int32_t& den) {
  int64_t n = 0;
  int64_t d = 1;
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    if (const Error e = ParseInteger(text.substr(0, slash), n); e != Error::kNone) return e;
    if (const Error e = ParseInteger(text.substr(slash + 1), d); e != Error::kNone) return e;
    // Both parts must fit in 32 bits as written, before reduction: 6000000000/200000000 is refused
    // although it equals 30. This also keeps the product in the final range check well inside 64
    // bits. A zero or negative numerator is left to that check.
    if (d <= 0 || d > INT32_MAX || n > INT32_MAX) return Error::kNumberOutOfRange;
  } else {
    std::string_view whole = text;
    std::string_view places;
    if (const auto dot = text.find('.'); dot != std::string_view::npos) {
      whole = text.substr(0, dot);
      places = text.substr(dot + 1);
      // "25." is refused for its missing places, and "30.0000" for having four, even though they
      // are zeros.
      if (places.empty() || places.size() > 3) return Error::kBadNumber;
      for (const char c : places) {
        if (c < '0' || c > '9') return Error::kBadNumber;
      }
    }
    // A rate such as ".5" has an empty whole part and fails here as a bad number; it must be
    // written "0.5".
    if (const Error e = ParseInteger(whole, n); e != Error::kNone) return e;
    // A minus sign makes the rate not above 0, "-0.5" included.
    if (whole.starts_with('-') || n > ZelVideoConfig::kMaxFrameRate) {
      return Error::kNumberOutOfRange;
    }
    // Moves the decimal places into the numerator: "29.97" starts as 29/1, becomes 299/10 and ends
    // as 2997/100. The whole part is already limited and there are at most three places, so this
    // cannot overflow.
    for (const char c : places) {
      n = n * 10 + (c - '0');
      d *= 10;
    }
  }
  // Compares n/d with the limit by multiplying, which avoids rounding. It also catches what the
  // whole part alone let through: "1000.5" is 10005/10, and 10005 is above 1000 * 10.
  if (n <= 0 || n > int64_t{ZelVideoConfig::kMaxFrameRate} * d) return Error::kNumberOutOfRange;
  // Equal rates end up as equal fractions: "23.976" is 23976/1000, which divides by 8 to 2997/125.
  // Both numbers are above 0 here, so the divisor is at least 1.
  const int64_t divisor = std::gcd(n, d);
  num = static_cast<int32_t>(n / divisor);
  den = static_cast<int32_t>(d / divisor);
  return Error::kNone;
}

std::optional<ZelVideoSource> SourceFromName(std::string_view name) {
  struct Entry {
    std::string_view name;
    ZelVideoSource source;
  };
  // A name added here must also be added to the messages that list the sources, in ValueReason and
  // ZelVideoConfigErrorText.
  static constexpr std::array<Entry, 5> kSources = {{
      {"test", ZelVideoSource::kTest},
      {"v4l2", ZelVideoSource::kV4l2},
      {"uri", ZelVideoSource::kUri},
      {"auto", ZelVideoSource::kAuto},
      {"aravis", ZelVideoSource::kAravis},
  }};
  for (const Entry& entry : kSources) {
    if (EqualsNoCase(name, entry.name)) return entry.source;
  }
  return std::nullopt;
}

// A URI starts with a scheme: a letter, then letters, digits, '+', '-' or '.', then ':'.
bool HasUriScheme(std::string_view uri) {
  const auto colon = uri.find(':');
  // Refuses an empty scheme, as in ":stream", and a text without a colon. The loop then checks
  // just the part before the first colon, so "//host:80" fails on its leading slash.
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = LowerAscii(uri[i]);
    const bool letter = c >= 'a' && c <= 'z';
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && (i == 0 || !other)) return false;
  }
  return true;
}

// The scheme of a URI that has one (HasUriScheme), as written.
std::string_view UriScheme(std::string_view uri) { return uri.substr(0, uri.find(':')); }

// A value as a message shows it: in quotes, cut short when long.
std::string Quoted(std::string_view value) {
  constexpr std::size_t kShown = 60;
  std::string text = "'";
  text += value.substr(0, kShown);
  text += value.size() > kShown ? "...'" : "'";
  return text;
}

// The values index kKeyNames and the seen_on array of ParseVideoConfig, so their order must match
// the names below. kKeyCount stays last because it gives the size of both arrays.
enum Key : std::size_t {
  kSourceKey,
  kDeviceKey,
  kUriKey,
  kCameraKey,
  kWidthKey,
  kHeightKey,
  kFrameRateKey,
  kTimeoutKey,
  kPixelBitsKey,
  kKeyCount
};

constexpr std::array<std::string_view, kKeyCount> kKeyNames = {
    "Source", "Device", "Uri", "Camera", "Width", "Height", "FrameRate", "TimeoutMs", "PixelBits"};

std::optional<Key> KeyFromName(std::string_view name) {
  for (std::size_t i = 0; i < kKeyNames.size(); ++i) {
    // The position in kKeyNames is the key's value, so a name out of order would store its value
    // in another key's field.
    if (EqualsNoCase(name, kKeyNames[i])) return static_cast<Key>(i);
  }
  return std::nullopt;
}

// The range of a number, in words.
const char* RangeText(Key key) {
  // These words repeat the limits that ApplyValue and ParseFrameRate enforce through
  // ZelVideoConfig's constants. Nothing ties the two together, so a changed limit must be changed
  // here as well.
  switch (key) {
    case kWidthKey:
    case kHeightKey:
      return "1 to 16384";
    case kFrameRateKey:
      return "above 0, at most 1000";
    case kTimeoutKey:
      return "1 to 60000";
    case kPixelBitsKey:
      return "10 to 16";
    default:
      return "";
  }
}

// Why `value` of `key` was refused with `error`, in words.
std::string ValueReason(Key key, std::string_view value, Error error) {
  const std::string name(kKeyNames[key]);
  switch (error) {
    case Error::kNoSource:
      return "Source is empty";
    case Error::kUnknownSource:
      return "Source " + Quoted(value) + " is not test, v4l2, uri, auto or aravis";
    case Error::kBadNumber:
      return name + " " + Quoted(value) + " is not a number";
    case Error::kNumberOutOfRange:
      // Out of range arises for number keys alone, so RangeText has words for it. The value is cut
      // to 30 characters, since a run of digits may be as long as its line.
      return name + "=" + std::string(value.substr(0, 30)) + " is out of range: " + RangeText(key);
    default:
      return name + " " + Quoted(value) + " is refused";
  }
}

// Checks and stores one value of the [Video] section.
Error ApplyValue(Key key, std::string_view value, ZelVideoConfig& config) {
  switch (key) {
    case kSourceKey: {
      // An empty Source gets its own error here; otherwise the name lookup would report it as an
      // unknown source.
      if (value.empty()) return Error::kNoSource;
      const auto source = SourceFromName(value);
      if (!source) return Error::kUnknownSource;
      config.source = *source;
      return Error::kNone;
    }
    case kDeviceKey:
      // Texts are taken as they come, empty ones included. Whether the Source needs a Device or a
      // Uri is decided once all lines are read, since Source may come after them.
      config.device = value;
      return Error::kNone;
    case kUriKey:
      config.uri = value;
      return Error::kNone;
    case kCameraKey:
      config.camera = value;
      return Error::kNone;
    case kWidthKey:
      return ParseRange(value, 1, ZelVideoConfig::kMaxDimension, config.width);
    case kHeightKey:
      return ParseRange(value, 1, ZelVideoConfig::kMaxDimension, config.height);
    case kFrameRateKey:
      return ParseFrameRate(value, config.frame_rate_num, config.frame_rate_den);
    case kTimeoutKey:
      return ParseRange(value, 1, ZelVideoConfig::kMaxTimeoutMs, config.timeout_ms);
    case kPixelBitsKey:
      return ParseRange(value, ZelVideoConfig::kMinPixelBits, ZelVideoConfig::kMaxPixelBits,
                        config.pixel_bits);
    case kKeyCount:
      break;
  }
  return Error::kUnknownKey;
}

// Calls `line_fn(line, number)` for each line; LF, CR LF and CR end a line.
template <typename LineFn>
Error ForEachLine(std::string_view text, LineFn line_fn) {
  int32_t number = 0;
  while (!text.empty()) {
    // Lines count from 1 and empty ones count too, so the numbers match an editor's. That leaves 0
    // free to mean "no line".
    ++number;
    const auto end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    // The first error from line_fn ends the walk and is passed on, so later lines are not looked
    // at.
    if (const Error e = line_fn(line, number); e != Error::kNone) return e;
    if (end == std::string_view::npos) break;
    const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (crlf ? 2 : 1));
  }
  return Error::kNone;
}

}  // namespace

// Gives one fixed sentence per error code, as a string literal the caller must not free. The
// details of a particular failure are in the `reason` of ParseVideoConfig and ReadVideoConfig.
const char* ZelVideoConfigErrorText(ZelVideoConfigError error) {
  switch (error) {
    case Error::kNone:
      return "No error.";
    case Error::kFileNotFound:
      return "The video configuration file does not exist.";
    case Error::kFileUnreadable:
      return "The video configuration file cannot be read.";
    case Error::kFileTooLarge:
      return "The video configuration file is too large.";
    case Error::kNoVideoSection:
      return "The video configuration file has no [Video] section.";
    case Error::kSyntax:
      return "A line of the video configuration file is not understood.";
    case Error::kUnknownKey:
      return "The [Video] section holds an unknown key.";
    case Error::kDuplicateKey:
      return "The [Video] section gives a key twice.";
    case Error::kNoSource:
      return "The [Video] section names no Source.";
    case Error::kUnknownSource:
      return "The Source is not one of test, v4l2, uri, auto or aravis.";
    case Error::kBadNumber:
      return "A number in the [Video] section is not written as a number.";
    case Error::kNumberOutOfRange:
      return "A number in the [Video] section is out of range.";
    case Error::kMissingValue:
      return "The Source needs a Device (v4l2) or a Uri (uri).";
    case Error::kBadValue:
      return "A value holds control characters, or the Uri has no scheme.";
    case Error::kUnsupportedScheme:
      return "The Uri's scheme is not rtsp, rtsps, http, https or file.";
  }
  // Reached by a value without a case above, such as a number cast to the enum, so the result is
  // never null.
  return "Unknown video configuration error.";
}

bool zel::IsCameraUriScheme(std::string_view uri) {
  if (!HasUriScheme(uri)) return false;
  const std::string_view scheme = UriScheme(uri);
  for (const std::string_view known : {"rtsp", "rtsps", "http", "https", "file"}) {
    // Compares the whole scheme, not a prefix, and ignores case: "RTSP" passes, "rtspx" does not.
    if (EqualsNoCase(scheme, known)) return true;
  }
  return false;
}

ZelVideoConfigError zel::ParseVideoConfig(std::string_view text, ZelVideoConfig& config,
                                          int32_t* error_line, std::string* reason) {
  if (error_line) *error_line = 0;
  if (reason) reason->clear();
  std::string why;
  // Keeps the words in `why` and returns the code, so a check can refuse in one return statement.
  // The caller's reason is filled in one place at the end.
  const auto fail = [&](Error error, std::string text_of_reason) {
    why = std::move(text_of_reason);
    return error;
  };
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());

  ZelVideoConfig parsed;
  std::array<int32_t, kKeyCount> seen_on{};  // the line of each key given, 0: not given
  bool in_video = false;
  bool found_video = false;

  Error error = ForEachLine(text, [&](std::string_view raw, int32_t number) {
    const std::string_view line = Trim(raw);
    // Set before the line is checked, so whichever check fails, the number already points at its
    // line.
    if (error_line) *error_line = number;
    if (line.empty() || line.front() == ';' || line.front() == '#') return Error::kNone;
    if (line.front() == '[') {
      // A lone "[" ends in "[", not in "]", and stops here. Past this point the line has at least
      // two characters, so size() - 2 below cannot wrap around. This check applies to headers of
      // other sections too.
      if (line.back() != ']') return fail(Error::kSyntax, Quoted(line) + " lacks its closing ']'");
      // Another header switches in_video off again, and a later [Video] resumes it. Since seen_on
      // covers the whole text, a key repeated in a second [Video] section still counts as a
      // duplicate.
      in_video = EqualsNoCase(Trim(line.substr(1, line.size() - 2)), "Video");
      found_video = found_video || in_video;
      return Error::kNone;
    }
    // Lines of other sections, and those before the first header, are skipped unchecked, so they
    // may hold anything.
    if (!in_video) return Error::kNone;

    // Splits at the first '=', so a Uri may contain more of them in its query. A ';' or '#' after
    // a value is not a comment but part of the value: "Width=640 ; wide" is a bad number.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
      return fail(Error::kSyntax, Quoted(line) + " is no section, key=value pair or comment");
    }
    const std::string_view name = Trim(line.substr(0, equals));
    if (name.empty()) return fail(Error::kSyntax, Quoted(line) + " names no key");
    std::string_view value = Trim(line.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      // Takes off one pair of quotes and does not trim again, so quotes preserve blanks at either
      // end of a value. A single quote character alone is kept as it is.
      value = value.substr(1, value.size() - 2);
    }
    const auto key = KeyFromName(name);
    if (!key) {
      return fail(Error::kUnknownKey,
                  "unknown key " + Quoted(name) +
                      "; the keys are Source, Device, Uri, Camera, Width, Height, FrameRate, "
                      "TimeoutMs and PixelBits");
    }
    if (seen_on[*key] != 0) {
      return fail(Error::kDuplicateKey, std::string(kKeyNames[*key]) +
                                            " is given again (first on line " +
                                            std::to_string(seen_on[*key]) + ")");
    }
    // Recorded before the value is checked, and for empty values too: "Device=" followed by
    // another Device line is a duplicate.
    seen_on[*key] = number;
    if (HasControlCharacter(value)) {
      return fail(Error::kBadValue, std::string(kKeyNames[*key]) + " holds a control character");
    }
    const Error applied = ApplyValue(*key, value, parsed);
    if (applied != Error::kNone) why = ValueReason(*key, value, applied);
    return applied;
  });

  // What is missing belongs to the file as a whole, or to the Source line; a
  // Uri that no camera speaks, to the Uri line.
  if (error == Error::kNone) {
    // After the walk this still holds the number of the last line, which would wrongly blame that
    // line for something missing from the whole text.
    if (error_line) *error_line = 0;
    const int32_t source_line = seen_on[kSourceKey];
    const int32_t uri_line = seen_on[kUriKey];
    const auto blame = [&](int32_t line, Error why_error, std::string text_of_reason) {
      if (error_line) *error_line = line;
      return fail(why_error, std::move(text_of_reason));
    };
    if (!found_video) {
      error = fail(Error::kNoVideoSection, "no [Video] section");
    } else if (source_line == 0) {
      error = fail(Error::kNoSource, "the [Video] section has no Source");
    } else if (parsed.source == ZelVideoSource::kV4l2 && parsed.device.empty()) {
      // Blames the Source line, because Device may be absent altogether and have no line of its
      // own.
      error = blame(source_line, Error::kMissingValue,
                    "Source=v4l2 needs a Device, e.g. Device=/dev/video0");
    } else if (parsed.source == ZelVideoSource::kUri && parsed.uri.empty()) {
      error = blame(source_line, Error::kMissingValue,
                    "Source=uri needs a Uri, e.g. Uri=rtsp://camera/stream");
    } else if (parsed.source == ZelVideoSource::kUri && !HasUriScheme(parsed.uri)) {
      // A Uri that is not empty came from a Uri line, so uri_line is not 0 here. The Uri is
      // checked for Source=uri alone; with another source it is stored unchecked.
      error = blame(uri_line, Error::kBadValue,
                    "the Uri " + Quoted(parsed.uri) + " has no scheme, e.g. rtsp:// or file://");
    } else if (parsed.source == ZelVideoSource::kUri && !zel::IsCameraUriScheme(parsed.uri)) {
      // A Windows path such as C:/clip.mp4 arrives here rather than at the check above, because
      // "C" has the form of a scheme.
      error = blame(uri_line, Error::kUnsupportedScheme,
                    "the scheme " + std::string(UriScheme(parsed.uri).substr(0, 30)) +
                        " is not a camera's: Uri takes rtsp, rtsps, http, https or file");
    }
  }
  if (error != Error::kNone) {
    if (reason) *reason = std::move(why);
    return error;
  }
  // The one place where the caller's config changes. It is replaced as a whole, so keys not given
  // get their defaults, not the values config held before.
  config = std::move(parsed);
  return Error::kNone;
}

using zel::video_config_file::FileRead;
using zel::video_config_file::ReadBytes;

ZelVideoConfigError zel::ReadVideoConfig(const std::filesystem::path& file, ZelVideoConfig& config,
                                         int32_t* error_line, std::string* reason) {
  if (error_line) *error_line = 0;
  if (reason) reason->clear();
  const auto fail = [&](Error error, std::string text) {
    if (reason) *reason = std::move(text);
    return error;
  };
  if (file.empty()) return fail(Error::kFileNotFound, "no configuration file was given");

  // Even a look at the file may block (a mount that hangs), so the whole read
  // runs on a worker, which costs the caller kVideoConfigReadTimeout at most.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    FileRead read;
  };
  // Shared ownership lets the job outlive this call: after a timeout, a late read still finds
  // valid memory to write to. For the same reason the job captures the path by value and no
  // reference to a local.
  const auto shared = std::make_shared<Shared>();
  zel::Worker worker;
  if (!worker.Post([shared, file] {
        FileRead read = ReadBytes(file);
        // Taken after the read, not around it. Held during a blocked read, it would keep the
        // caller from waking at its time limit.
        const std::lock_guard lock(shared->mutex);
        shared->read = std::move(read);
        shared->done = true;
        shared->done_changed.notify_all();
      })) {
    return fail(Error::kFileUnreadable, "no thread could be started to read the file");
  }
  FileRead read;
  bool done = false;
  {
    std::unique_lock lock(shared->mutex);
    // The predicate covers a read that finished before the wait began, as well as spurious
    // wakeups. It returns the value of `done` at the time limit, so a false result means the
    // read's result must not be touched.
    done = shared->done_changed.wait_for(lock, zel::kVideoConfigReadTimeout,
                                         [&] { return shared->done; });
    if (done) read = std::move(shared->read);
  }
  // Joined at once when it has read, handed to the reaper otherwise.
  worker.Retire(std::chrono::steady_clock::now() +
                (done ? zel::kVideoConfigReadTimeout : std::chrono::milliseconds(0)));
  // Checked after Retire, so the worker has been dealt with on both paths before the function
  // returns.
  if (!done) {
    return fail(Error::kFileUnreadable, "reading the file did not finish within " +
                                            std::to_string(zel::kVideoConfigReadTimeout.count()) +
                                            " ms");
  }
  // Errors up to this point leave error_line at 0, since they concern the file and not a line in
  // it.
  if (read.error != Error::kNone) return fail(read.error, std::move(read.reason));
  // ReadBytes stops one byte past the limit, so the text here may be just the start of a larger
  // file. It must be refused before parsing, or a cut-off configuration could be accepted.
  if (read.text.size() > zel::kMaxVideoConfigBytes) {
    return fail(Error::kFileTooLarge, "the file is larger than 64 KiB");
  }
  return zel::ParseVideoConfig(read.text, config, error_line, reason);
}
