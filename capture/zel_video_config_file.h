// Internal to the .ini reader: reading a configuration file's bytes, which
// differs between operating systems (zel_video_config_posix.cpp,
// zel_video_config_win32.cpp, as CMake picks).
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include <zel/zel_video_config.h>

namespace zel::video_config_file {

using Error = ZelVideoConfigError;

// What reading the file gave: its bytes, or the error and its words.
struct FileRead {
  Error error = Error::kNone;
  std::string reason;
  std::string text;
};

inline FileRead Refused(Error error, std::string reason) { return {error, std::move(reason), {}}; }

// Reads a regular file of at most zel::kMaxVideoConfigBytes + 1 bytes (one
// past the limit tells a file of exactly the limit from a larger one) without
// waiting for data; anything else is refused. May still block in the system
// on a hung network mount: the caller runs it on a worker.
FileRead ReadBytes(const std::filesystem::path& file);

}  // namespace zel::video_config_file
