// Reading a video configuration file on Windows.
#include "zel_video_config_file.h"

#include <windows.h>

#include <string>
#include <utility>

namespace zel::video_config_file {

namespace {

// The system's text for a Win32 error code, without its closing line break.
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
  return message + " (error " + std::to_string(error) + ")";
}

}  // namespace

// Only disk files are read: a pipe, a console or another device is refused by
// what its handle is, before a byte is read.
FileRead ReadBytes(const std::filesystem::path& file) {
  std::filesystem::path native = file;
  native.make_preferred();
  // FILE_FLAG_BACKUP_SEMANTICS opens a folder too, so that it is refused as one.
  const HANDLE handle = ::CreateFileW(native.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return Refused(Error::kFileNotFound, "no such file");
    }
    return Refused(Error::kFileUnreadable, "the file cannot be opened: " + SystemText(error));
  }
  struct Closer {
    HANDLE handle;
    ~Closer() { ::CloseHandle(handle); }
  } const closer{handle};
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || ::GetFileInformationByHandle(handle, &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Refused(Error::kFileUnreadable, "not a regular file");
  }
  FileRead read;
  read.text.resize(zel::kMaxVideoConfigBytes + 1);
  std::size_t size = 0;
  while (size < read.text.size()) {
    DWORD got = 0;
    if (::ReadFile(handle, read.text.data() + size, static_cast<DWORD>(read.text.size() - size),
                   &got, nullptr) == 0) {
      return Refused(Error::kFileUnreadable,
                     "reading the file failed: " + SystemText(::GetLastError()));
    }
    if (got == 0) break;
    size += got;
  }
  read.text.resize(size);
  return read;
}

}  // namespace zel::video_config_file
