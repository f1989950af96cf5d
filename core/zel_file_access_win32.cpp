// The file calls of ZelFileAccess on Windows: reads at offsets, and saves
// that write a new file in the target's folder, flush it to disk and only then
// put it in the target's place (ReplaceFileW, which keeps the old file's
// attributes and security, or MoveFileExW with write-through).
#include "zel_file_access_os.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using zel::file_os::Failure;
using zel::file_os::InputFile;
using zel::file_os::Outcome;
using zel::file_os::Payload;

// The most one ReadFile or WriteFile call is asked to move.
constexpr std::size_t kMaxCall = std::size_t{1} << 30;

// The system's text for a Win32 error code, without its closing period and
// line break, and the code itself.
std::string SystemText(DWORD error) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string message = length > 0 && text != nullptr ? std::string(text, length) : "";
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "system error";
  return message + " (error " + std::to_string(error) + ")";
}

// The name the system calls take. Wine's ReplaceFileW, among others, fails on
// forward slashes, which std::filesystem accepts as separators.
std::wstring NativeName(const std::filesystem::path& path) {
  std::filesystem::path native = path;
  native.make_preferred();
  return native.wstring();
}

// Owns a file handle.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  HANDLE get() const { return handle_; }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  void Reset(HANDLE handle) {
    Close();
    handle_ = handle;
  }
  // Gives up ownership of the handle.
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  // Closes now; false when the close reports an error.
  bool Close() {
    const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    return handle == INVALID_HANDLE_VALUE || handle == nullptr || ::CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

// Reads a file at offsets; the parts of a scattered read that are small
// together come in one call.
class FileSource final : public InputFile {
 public:
  FileSource(HANDLE handle, uint64_t size) : handle_(handle), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, uint8_t* data, std::size_t size) override {
    while (size > 0) {
      const auto want = static_cast<DWORD>(std::min(size, kMaxCall));
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD got = 0;
      if (::ReadFile(handle_.get(), data, want, &got, &at) == 0) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_HANDLE_EOF) error_ = error;
        return false;
      }
      if (got == 0) return false;  // the file ended early
      offset += got;
      data += got;
      size -= got;
    }
    return true;
  }
  bool ReadAt(uint64_t offset, zel::bmp::Parts parts) override {
    std::size_t total = 0;
    for (const zel::bmp::Part& part : parts) total += part.size;
    if (parts.size() < 2 || total > kScratch) return ByteSource::ReadAt(offset, parts);
    scratch_.resize(total);
    if (!ReadAt(offset, scratch_.data(), total)) return false;
    const uint8_t* from = scratch_.data();
    for (const zel::bmp::Part& part : parts) {
      if (part.size != 0) std::memcpy(part.data, from, part.size);
      from += part.size;
    }
    return true;
  }
  std::string ReadError() const override { return error_ != 0 ? SystemText(error_) : ""; }

 private:
  static constexpr std::size_t kScratch = std::size_t{1} << 20;
  Handle handle_;
  uint64_t size_;
  DWORD error_ = 0;
  std::vector<uint8_t> scratch_;
};

// Writes to a file through a buffer, so that the many small parts of an
// encoder (rows, their padding) take few system calls. Flush() writes what
// the buffer still holds.
class FileSink final : public zel::bmp::ByteSink {
 public:
  explicit FileSink(HANDLE handle) : handle_(handle) { buffer_.reserve(kBuffer); }
  bool Write(zel::bmp::ConstParts parts) override {
    for (const zel::bmp::ConstPart& part : parts) {
      const uint8_t* data = part.data;
      std::size_t size = part.size;
      if (size >= kBuffer) {
        if (!Flush() || !WriteAll(data, size)) return false;
        continue;
      }
      if (buffer_.size() + size > kBuffer && !Flush()) return false;
      buffer_.insert(buffer_.end(), data, data + size);
    }
    return true;
  }
  bool Flush() {
    const bool written = WriteAll(buffer_.data(), buffer_.size());
    buffer_.clear();
    return written;
  }
  // The error of a failed write, 0 when none failed.
  DWORD Error() const { return error_; }

 private:
  static constexpr std::size_t kBuffer = std::size_t{1} << 20;

  bool WriteAll(const uint8_t* data, std::size_t size) {
    while (size > 0) {
      const auto want = static_cast<DWORD>(std::min(size, kMaxCall));
      DWORD put = 0;
      if (::WriteFile(handle_, data, want, &put, nullptr) == 0) {
        error_ = ::GetLastError();
        return false;
      }
      if (put == 0) {
        error_ = ERROR_DISK_FULL;
        return false;
      }
      data += put;
      size -= put;
    }
    return true;
  }

  HANDLE handle_;
  DWORD error_ = 0;
  std::vector<uint8_t> buffer_;
};

// The name a save gives its temporary file in slot `slot`: beginning with
// the target's name so that a user sees what it belongs to.
std::wstring TemporaryName(const std::filesystem::path& target, int slot) {
  // Keep the name within the system's limit however long the target's is.
  const std::wstring stem = target.filename().wstring().substr(0, 64);
  std::array<wchar_t, 8> number{};
  std::swprintf(number.data(), number.size(), L"%04x", slot);
  return L"." + stem + L"." + number.data() + L".tmp";
}

constexpr int kTemporarySlots = 64;

// The new file of a save, in the target's folder, opened without sharing
// while it is written: a file of such a name that can be deleted was left by
// a save that was killed. Removed again unless it was put in place.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    handle_.Close();
    if (!name_.empty()) ::DeleteFileW(name_.c_str());
  }

  // Creates the file in the first free slot. Returns 0 or a Win32 error.
  DWORD Create(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.parent_path();
    DWORD first_error = 0;
    for (int slot = 0; slot < kTemporarySlots; ++slot) {
      const std::wstring name = NativeName(folder / TemporaryName(target, slot));
      for (int attempt = 0; attempt < 2; ++attempt) {
        const HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
          handle_.Reset(handle);
          name_ = name;
          return 0;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
          // A name whose file is being deleted refuses access: try the next.
          if (error != ERROR_ACCESS_DENIED) return error;
          if (first_error == 0) first_error = error;
          break;
        }
        // A save in progress holds its file open, and then it cannot be deleted.
        if (attempt == 1 || ::DeleteFileW(name.c_str()) == 0) break;
      }
    }
    return first_error != 0 ? first_error : ERROR_FILE_EXISTS;
  }
  HANDLE get() const { return handle_.get(); }
  // Closes the written file; false with the error when the close fails.
  bool Close(DWORD& error) {
    if (handle_.Close()) return true;
    error = ::GetLastError();
    return false;
  }

  // Puts the closed file in the target's place. An existing target is
  // replaced by ReplaceFileW, which gives the new file its attributes and
  // security; where that cannot (another volume's file system, some network
  // shares), by a move with write-through. Returns 0 or a Win32 error.
  DWORD Commit(const std::filesystem::path& target, bool replacing) {
    const std::wstring target_name = NativeName(target);
    if (replacing && ::ReplaceFileW(target_name.c_str(), name_.c_str(), nullptr,
                                    REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                                    nullptr, nullptr) != 0) {
      name_.clear();
      return 0;
    }
    if (::MoveFileExW(name_.c_str(), target_name.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
      return ::GetLastError();
    }
    name_.clear();
    return 0;
  }

 private:
  Handle handle_;
  std::wstring name_;
};

// Checks an existing target: a disk file (not a folder or a device) that the
// saver may write. Returns an empty string or the reason it is refused.
std::string RefusedTarget(const std::wstring& name) {
  const Handle file(::CreateFileW(name.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.Valid()) return SystemText(::GetLastError());
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return "it is not a regular file";
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(file.get(), &info) == 0) return SystemText(::GetLastError());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "it is a folder, not a file";
  return {};
}

}  // namespace

namespace zel::file_os {

Outcome OpenForRead(const std::filesystem::path& file_name, std::unique_ptr<InputFile>& file) {
  const std::wstring name = NativeName(file_name);
  // FILE_FLAG_BACKUP_SEMANTICS opens a folder too, so that it is named as one.
  Handle handle(::CreateFileW(name.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.Valid()) return Failure(ZelFileError::kCannotOpen, SystemText(::GetLastError()));
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
    return Failure(ZelFileError::kCannotOpen, "it is not a regular file");
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle.get(), &info) == 0) {
    return Failure(ZelFileError::kCannotOpen, SystemText(::GetLastError()));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Failure(ZelFileError::kCannotOpen, "it is a folder, not a file");
  }
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  file = std::make_unique<FileSource>(handle.Release(), size);
  return {};
}

Outcome Save(const std::filesystem::path& file_name, const Payload& payload) {
  const std::wstring name = NativeName(file_name);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!exists) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      return Failure(ZelFileError::kCannotWrite, SystemText(error));
    }
  }
  // A file the user may not write (read-only, or closed to the saver) is
  // refused, though its folder might allow a replacement.
  if (exists) {
    if (std::string refused = RefusedTarget(name); !refused.empty()) {
      return Failure(ZelFileError::kCannotWrite, std::move(refused));
    }
  }
  TemporaryFile file;
  if (const DWORD error = file.Create(file_name); error != 0) {
    return Failure(ZelFileError::kCannotWrite, SystemText(error));
  }
  FileSink sink(file.get());
  const zel::bmp::Result result = payload.write(sink);
  if (!result.ok()) {
    return Failure(result.error, sink.Error() != 0 ? SystemText(sink.Error()) : result.reason);
  }
  if (!sink.Flush()) return Failure(ZelFileError::kCannotWrite, SystemText(sink.Error()));
  // Every byte is on disk before the file takes the target's name.
  if (::FlushFileBuffers(file.get()) == 0) {
    return Failure(ZelFileError::kCannotWrite, SystemText(::GetLastError()));
  }
  if (DWORD error = 0; !file.Close(error)) {
    return Failure(ZelFileError::kCannotWrite, SystemText(error));
  }
  if (const DWORD error = file.Commit(file_name, exists); error != 0) {
    return Failure(ZelFileError::kCannotWrite, SystemText(error));
  }
  return {};
}

}  // namespace zel::file_os
