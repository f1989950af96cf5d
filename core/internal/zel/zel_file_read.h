/// @file
/// A regular file open for reading at offsets, for readers that decode from the
/// file itself or read it into memory of their own rather than through
/// zel::ReadFileBytes' vector (which sets every byte before reading it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <zel/zel_bmp_codec.h>
#include <zel/zel_file_access.h>

namespace zel {

/// A file open for reading; Size() is its length when opened.
class ReadableFile : public bmp::ByteSource {
 public:
  /// The system's reason a read failed; empty when none did.
  virtual std::string ReadError() const = 0;
};

/// Opens `file_name` with the refusals of zel::ReadFileBytes (folders, named
/// pipes, devices, kernel interfaces: kCannotOpen; kTooLarge for a file of
/// more than `max_size` bytes). Returns kNone with `file` set, or the cause
/// with `reason` in words.
ZelFileError OpenFileForRead(const std::filesystem::path& file_name, uint64_t max_size,
                             std::unique_ptr<ReadableFile>& file, std::string& reason);

}  // namespace zel
