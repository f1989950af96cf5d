// Reading a video configuration file on POSIX systems (Linux).
#include "zel_video_config_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

namespace zel::video_config_file {

// Reads the file without ever waiting for data: opened non-blocking (a FIFO
// put in its place opens at once, and is refused by what it is), checked on
// its descriptor to be a regular file outside /proc and /sys (whose entries look regular but
// may block, never end or change as they are read), then read to its end or
// one byte past the limit. May still block in the kernel on a hung network
// mount: the caller runs it on a worker.
FileRead ReadBytes(const std::filesystem::path& file) {
  // Only regular files: a FIFO or a device would block or never end, and a
  // device is not even opened (opening some has effects).
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    return Refused(Error::kFileNotFound, "no such file");
  }
  if (ec) return Refused(Error::kFileUnreadable, "the file cannot be read: " + ec.message());
  if (status.type() != std::filesystem::file_type::regular) {
    return Refused(Error::kFileUnreadable, "not a regular file");
  }
  // What the path names may change meanwhile: what is opened is checked again.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return Refused(error == ENOENT ? Error::kFileNotFound : Error::kFileUnreadable,
                   error == ENOENT
                       ? std::string("no such file")
                       : "the file cannot be opened: " + std::string(std::strerror(error)));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } const closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return Refused(Error::kFileUnreadable, "not a regular file");
  }
  struct statfs volume {};
  if (::fstatfs(fd, &volume) == 0 &&
      (volume.f_type == PROC_SUPER_MAGIC || volume.f_type == SYSFS_MAGIC)) {
    return Refused(Error::kFileUnreadable,
                   "a /proc or /sys entry, not a file: it may block or never end");
  }
  // Read one byte past the limit to tell a file of exactly the limit from a larger one.
  FileRead read;
  read.text.resize(zel::kMaxVideoConfigBytes + 1);
  std::size_t size = 0;
  while (size < read.text.size()) {
    const ssize_t got = ::read(fd, read.text.data() + size, read.text.size() - size);
    if (got == 0) break;
    if (got > 0) {
      size += static_cast<std::size_t>(got);
      continue;
    }
    if (errno == EINTR) continue;
    return Refused(Error::kFileUnreadable,
                   errno == EAGAIN
                       ? std::string("the file gives no data without waiting")
                       : "reading the file failed: " + std::string(std::strerror(errno)));
  }
  read.text.resize(size);
  return read;
}

}  // namespace zel::video_config_file
