// zel::ReadBmp and zel::WriteBmp: ZelFileAccess's load and save, with its
// error codes turned into zel::Error. A file that cannot be opened is told
// apart afterwards, from what std::filesystem finds at its path: missing
// (kNotFound), refused (kPermissionDenied), or neither (kCannotOpen).
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

#include <zel/zel_file_access.h>

namespace zel {

namespace {

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

bool IsMissing(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

bool IsRefused(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

// Why `path` could not be opened for reading: its folders or the file are
// missing, the system refused the access, or something else.
ErrorCode OpenFailure(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (IsMissing(error) || (!error && status.type() == std::filesystem::file_type::not_found)) {
    return ErrorCode::kNotFound;
  }
  if (IsRefused(error)) return ErrorCode::kPermissionDenied;
  if (error || status.type() != std::filesystem::file_type::regular) return ErrorCode::kCannotOpen;
  // A regular file that did not open: open it again to learn whether the
  // system refused it (no read permission).
  errno = 0;
  const std::ifstream probe(path, std::ios::binary);
  if (!probe.is_open() && IsRefused(std::error_code(errno, std::generic_category()))) {
    return ErrorCode::kPermissionDenied;
  }
  return ErrorCode::kCannotOpen;
}

// Why `path` could not be written: its folder is missing, or another reason.
ErrorCode WriteFailure(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(folder, error);
  if (IsMissing(error) || (!error && status.type() == std::filesystem::file_type::not_found)) {
    return ErrorCode::kNotFound;
  }
  return ErrorCode::kCannotWrite;
}

// The error of a failed load or save, or kNone.
Error LastError(const ZelFileAccess& access, const std::filesystem::path& path, bool writing) {
  int32_t code = 0;
  access.GetLastError(code);
  if (code == 0) return {};
  return {FileErrorCode(static_cast<ZelFileError>(code), path, writing), access.LastErrorDetail(),
          Utf8(path)};
}

}  // namespace

ErrorCode FileErrorCode(ZelFileError error) {
  switch (error) {
    case ZelFileError::kNone:
      return ErrorCode::kNone;
    case ZelFileError::kNoFileName:
      return ErrorCode::kInvalidArgument;
    case ZelFileError::kCannotOpen:
      return ErrorCode::kCannotOpen;
    case ZelFileError::kNotBmp:
      return ErrorCode::kUnknownFormat;
    case ZelFileError::kUnsupported:
      return ErrorCode::kUnsupported;
    case ZelFileError::kDamaged:
      return ErrorCode::kDamaged;
    case ZelFileError::kTooLarge:
      return ErrorCode::kTooLarge;
    case ZelFileError::kCannotWrite:
      return ErrorCode::kCannotWrite;
  }
  return ErrorCode::kCannotOpen;
}

ErrorCode FileErrorCode(ZelFileError error, const std::filesystem::path& path, bool writing) {
  if (error == ZelFileError::kCannotWrite || (writing && error == ZelFileError::kCannotOpen)) {
    return WriteFailure(path);
  }
  if (error == ZelFileError::kCannotOpen) return OpenFailure(path);
  return FileErrorCode(error);
}

Result<ZelImage> ReadBmp(const std::filesystem::path& path) {
  ZelFileAccess access;
  access.SetFileName(path);
  ZelImage image = ZelImage::Empty();
  access.LoadImage(image);
  if (Error error = LastError(access, path, false); error.code != ErrorCode::kNone) return error;
  return image;
}

Status WriteBmp(const std::filesystem::path& path, const ZelImage& image) {
  if (image.Data() == nullptr) {
    return Error{ErrorCode::kInvalidArgument, "the picture is empty", Utf8(path)};
  }
  ZelFileAccess access;
  access.SetFileName(path);
  access.SaveImage(image);
  return LastError(access, path, true);
}

}  // namespace zel
