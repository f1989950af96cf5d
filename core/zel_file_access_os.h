// The file calls of ZelFileAccess that differ between operating systems. One
// of zel_file_access_posix.cpp and zel_file_access_win32.cpp implements them,
// as CMake picks; zel_file_access.cpp builds the public calls on them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <zel/zel_bmp_codec.h>
#include <zel/zel_file_access.h>
#include <zel/zel_file_read.h>

namespace zel::file_os {

// What a step gives: kNone, or the cause and the reason in words.
struct Outcome {
  ZelFileError error = ZelFileError::kNone;
  std::string reason;
};

inline Outcome Failure(ZelFileError error, std::string reason) {
  return {error, std::move(reason)};
}

// The bytes a save writes: how many, and what writes them into a sink.
struct Payload {
  uint64_t size = 0;
  std::function<zel::bmp::Result(zel::bmp::ByteSink&)> write;
};

// A file open for reading at offsets; Size() is its length when opened.
using InputFile = zel::ReadableFile;

// Opens `file_name` for reading with LoadImage's refusals (folders, pipes,
// devices, kernel interfaces: kCannotOpen).
Outcome OpenForRead(const std::filesystem::path& file_name, std::unique_ptr<InputFile>& file);

// Writes the payload to `file_name` with the promises of SaveImage that this
// system keeps, and SaveImage's refusals (kCannotWrite).
Outcome Save(const std::filesystem::path& file_name, const Payload& payload);

}  // namespace zel::file_os
