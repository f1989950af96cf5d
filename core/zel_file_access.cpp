#include <zel/zel_file_access.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <system_error>
#include <utility>

#include <zel/zel_bmp_codec.h>

namespace {

#ifdef IOV_MAX
constexpr std::size_t kMaxIov = IOV_MAX;
#else
constexpr std::size_t kMaxIov = 16;
#endif

std::string ErrnoText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Owns a file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; false (with errno set) when the close reports an error, which
  // for a file being written can be the first sign of a failed write.
  bool Close() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Moves through a list of parts as a scattered or gathered call consumes it.
template <typename PartT>
class PartCursor {
 public:
  explicit PartCursor(std::span<const PartT> parts) : parts_(parts) { SkipEmpty(); }
  bool Done() const { return index_ == parts_.size(); }
  // Fills `iov` with the parts still to do; returns how many it used.
  int Fill(std::array<iovec, kMaxIov>& iov) const {
    std::size_t n = 0;
    for (std::size_t i = index_; i < parts_.size() && n < iov.size(); ++i) {
      const std::size_t skip = i == index_ ? done_ : 0;
      iov[n].iov_base = const_cast<uint8_t*>(parts_[i].data) + skip;
      iov[n].iov_len = parts_[i].size - skip;
      ++n;
    }
    return static_cast<int>(n);
  }
  void Advance(std::size_t bytes) {
    while (bytes > 0) {
      const std::size_t rest = parts_[index_].size - done_;
      if (bytes < rest) {
        done_ += bytes;
        return;
      }
      bytes -= rest;
      ++index_;
      done_ = 0;
    }
    SkipEmpty();
  }

 private:
  void SkipEmpty() {
    while (index_ < parts_.size() && parts_[index_].size == done_) {
      ++index_;
      done_ = 0;
    }
  }
  std::span<const PartT> parts_;
  std::size_t index_ = 0;
  std::size_t done_ = 0;
};

// Reads a file with positional, scattered reads (many rows a system call).
class FileSource final : public zel_bmp::ByteSource {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, uint8_t* data, std::size_t size) override {
    const zel_bmp::Part part{data, size};
    return ReadAt(offset, std::span(&part, 1));
  }
  bool ReadAt(uint64_t offset, std::span<const zel_bmp::Part> parts) override {
    PartCursor<zel_bmp::Part> cursor(parts);
    std::array<iovec, kMaxIov> iov{};
    while (!cursor.Done()) {
      const int n = cursor.Fill(iov);
      const ssize_t got = ::preadv(fd_, iov.data(), n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error_ = errno;
      if (got <= 0) return false;  // an error, or the file ended early
      offset += static_cast<uint64_t>(got);
      cursor.Advance(static_cast<std::size_t>(got));
    }
    return true;
  }
  // The errno of a failed read, 0 when none failed.
  int Error() const { return error_; }

 private:
  int fd_;
  uint64_t size_;
  int error_ = 0;
};

// Writes to a file with gathered writes.
class FileSink final : public zel_bmp::ByteSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  bool Write(std::span<const zel_bmp::ConstPart> parts) override {
    PartCursor<zel_bmp::ConstPart> cursor(parts);
    std::array<iovec, kMaxIov> iov{};
    while (!cursor.Done()) {
      const int n = cursor.Fill(iov);
      const ssize_t put = ::writev(fd_, iov.data(), n);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        error_ = put < 0 ? errno : ENOSPC;
        return false;
      }
      cursor.Advance(static_cast<std::size_t>(put));
    }
    return true;
  }
  int Error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

// Removes a temporary file unless it was renamed into place.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  void Set(std::filesystem::path path) { path_ = std::move(path); }
  const std::filesystem::path& Path() const { return path_; }
  void Keep() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// Follows symbolic links to the path they finally name, so that a save
// replaces the file a link points at and leaves the link itself alone. Fills
// `st` and sets `exists` for that path. Returns 0 or an errno value.
int ResolveLinks(std::filesystem::path path, std::filesystem::path& resolved, struct stat& st,
                 bool& exists) {
  for (int hops = 0; hops < 40; ++hops) {
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      resolved = path;  // a new file (its folder may still be missing)
      exists = false;
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      resolved = path;
      exists = true;
      return 0;
    }
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) return ec.value();
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return ELOOP;
}

// Creates a new, empty file beside `target` with a name no other file has.
// The kernel applies the umask to `mode`.
int CreateTemporary(const std::filesystem::path& target, mode_t mode, TemporaryFile& temporary) {
  // Keep the name within the system's limit however long the target's is.
  const std::string stem = target.filename().string().substr(0, 64);
  // O_EXCL makes the name safe; the seed only makes a clash unlikely.
  uint64_t seed =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      reinterpret_cast<uintptr_t>(&temporary);
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    std::array<char, 17> hex{};
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) hex[i] = kDigits[(seed >> (60 - 4 * i)) & 15];
    std::filesystem::path path = target.parent_path() / ("." + stem + "." + hex.data() + ".tmp");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      temporary.Set(std::move(path));
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Makes a rename durable; a folder that cannot be synced is not an error.
void SyncFolder(const std::filesystem::path& folder) {
  const FileDescriptor fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0 && ::fsync(fd.get()) != 0) {
    // The data itself is on disk already.
  }
}

}  // namespace

void ZelFileAccess::SetFileName(const std::filesystem::path& file_name) { file_name_ = file_name; }

void ZelFileAccess::GetLastError(int32_t& code) const { code = static_cast<int32_t>(error_); }

const char* ZelFileAccess::ErrorText(int32_t code) {
  switch (static_cast<ZelFileError>(code)) {
    case ZelFileError::kNone:
      return "No error";
    case ZelFileError::kNoFileName:
      return "No file name was given";
    case ZelFileError::kCannotOpen:
      return "The file cannot be opened or read";
    case ZelFileError::kNotBmp:
      return "The file is not a BMP file";
    case ZelFileError::kUnsupported:
      return "This kind of BMP file is not supported";
    case ZelFileError::kDamaged:
      return "The file is damaged or truncated";
    case ZelFileError::kTooLarge:
      return "The image is too large";
    case ZelFileError::kCannotWrite:
      return "The file cannot be written";
  }
  return "Unknown error";
}

void ZelFileAccess::Fail(ZelFileError error, const std::string& reason) {
  error_ = error;
  detail_ = ErrorText(static_cast<int32_t>(error));
  if (!reason.empty()) detail_ += ": " + reason;
}

void ZelFileAccess::Succeed() {
  error_ = ZelFileError::kNone;
  detail_.clear();
}

void ZelFileAccess::LoadImage(ZelImage& image) {
  if (file_name_.empty()) return Fail(ZelFileError::kNoFileName, "");
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  const FileDescriptor fd(::open(file_name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return Fail(ZelFileError::kCannotOpen, ErrnoText(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(ZelFileError::kCannotOpen, ErrnoText(errno));
  if (S_ISDIR(st.st_mode)) return Fail(ZelFileError::kCannotOpen, ErrnoText(EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail(ZelFileError::kCannotOpen, "it is not a regular file");

  FileSource source(fd.get(), static_cast<uint64_t>(st.st_size));
  const zel_bmp::Result result = zel_bmp::DecodeBmp(source, image);
  if (!result.ok()) {
    if (source.Error() != 0) return Fail(ZelFileError::kCannotOpen, ErrnoText(source.Error()));
    return Fail(result.error, result.reason);
  }
  Succeed();
}

void ZelFileAccess::SaveImage(const ZelImage& image) {
  if (file_name_.empty()) return Fail(ZelFileError::kNoFileName, "");
  if (image.Width() <= 0 || image.Height() <= 0 || image.Data() == nullptr) {
    return Fail(ZelFileError::kCannotWrite, "the image is empty");
  }
  std::filesystem::path target;
  struct stat st {};
  bool exists = false;
  if (const int error = ResolveLinks(file_name_, target, st, exists); error != 0) {
    return Fail(ZelFileError::kCannotWrite, ErrnoText(error));
  }
  if (exists && S_ISDIR(st.st_mode)) return Fail(ZelFileError::kCannotWrite, ErrnoText(EISDIR));

  if (exists && !S_ISREG(st.st_mode)) {
    // Renaming over a device node or a pipe would replace it (as root, even
    // in /dev), so such targets are written in place. A block device is never
    // the place for a picture, and neither is a socket.
    if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
      return Fail(ZelFileError::kCannotWrite, "it is not a regular file");
    }
    const FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return Fail(ZelFileError::kCannotWrite, ErrnoText(errno));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    FileSink sink(fd.get());
    const zel_bmp::Result result = zel_bmp::EncodeBmp(image, sink);
    if (!result.ok()) {
      return Fail(result.error, sink.Error() != 0 ? ErrnoText(sink.Error()) : result.reason);
    }
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) {
      return Fail(ZelFileError::kCannotWrite, ErrnoText(errno));
    }
    return Succeed();
  }

  // The rename needs only the folder's permission: a file the user may not
  // write (made read-only, or someone else's) is refused as a direct write
  // would be.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return Fail(ZelFileError::kCannotWrite, ErrnoText(errno));
  }

  // A new file gets the usual permissions (0666 less the umask); a
  // replacement starts private and then takes the old file's owner and mode.
  TemporaryFile temporary;
  FileDescriptor fd(CreateTemporary(target, exists ? 0600 : 0666, temporary));
  if (fd.get() < 0) return Fail(ZelFileError::kCannotWrite, ErrnoText(errno));
  if (exists) {
    // Best effort: some file systems have no owners or modes to keep, and
    // only root may give a file away. The set-user and set-group bits are not
    // carried over.
    if (::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
      // The copy stays ours.
    }
    if (::fchmod(fd.get(), st.st_mode & 01777) != 0) {
      // A file system without modes (FAT) keeps its own.
    }
  }
  FileSink sink(fd.get());
  const zel_bmp::Result result = zel_bmp::EncodeBmp(image, sink);
  if (!result.ok()) {
    return Fail(result.error, sink.Error() != 0 ? ErrnoText(sink.Error()) : result.reason);
  }
  if (::fsync(fd.get()) != 0 || !fd.Close()) {
    return Fail(ZelFileError::kCannotWrite, ErrnoText(errno));
  }
  if (::rename(temporary.Path().c_str(), target.c_str()) != 0) {
    return Fail(ZelFileError::kCannotWrite, ErrnoText(errno));
  }
  temporary.Keep();
  SyncFolder(target.parent_path());
  Succeed();
}
