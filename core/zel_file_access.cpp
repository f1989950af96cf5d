#include <zel/zel_file_access.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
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
  // Takes `fd` in place of the one held.
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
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
class FileSource final : public zel::bmp::ByteSource {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, uint8_t* data, std::size_t size) override {
    const zel::bmp::Part part{data, size};
    return ReadAt(offset, std::span(&part, 1));
  }
  bool ReadAt(uint64_t offset, std::span<const zel::bmp::Part> parts) override {
    PartCursor<zel::bmp::Part> cursor(parts);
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
class FileSink final : public zel::bmp::ByteSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  bool Write(std::span<const zel::bmp::ConstPart> parts) override {
    PartCursor<zel::bmp::ConstPart> cursor(parts);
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

// Blocks SIGPIPE and SIGXFSZ on the calling thread for its lifetime, so that
// a write past the file size limit (or to a pipe without a reader) fails with
// EFBIG (EPIPE) instead of ending the process. A signal raised meanwhile is
// taken off the thread before the caller's mask comes back; one the caller
// had pending already is left alone. The process's signal handlers are not
// touched: they belong to the program.
class QuietWriteSignals {
 public:
  QuietWriteSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    sigaddset(&set_, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    sigpending(&pending_before_);
  }
  QuietWriteSignals(const QuietWriteSignals&) = delete;
  QuietWriteSignals& operator=(const QuietWriteSignals&) = delete;
  ~QuietWriteSignals() {
    const int saved_errno = errno;
    sigset_t pending;
    sigpending(&pending);
    for (const int number : {SIGPIPE, SIGXFSZ}) {
      if (sigismember(&pending, number) == 1 && sigismember(&pending_before_, number) != 1) {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, number);
        const timespec now{};
        while (sigtimedwait(&one, nullptr, &now) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    errno = saved_errno;
  }

 private:
  sigset_t set_{};
  sigset_t old_{};
  sigset_t pending_before_{};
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

// The kernel interface a file system of type `type` is, or null for one that
// holds files. Its entries can report as regular files, but reading one can
// block or change the system, and writing one (/proc/self/mem, a sysfs
// switch, an EFI variable) acts on the kernel instead of storing bytes.
const char* KernelInterface(const struct statfs& fs) {
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
      return "/proc";
    case SYSFS_MAGIC:
      return "/sys";
    case DEBUGFS_MAGIC:
      return "debugfs";
    case TRACEFS_MAGIC:
      return "tracefs";
    case SECURITYFS_MAGIC:
      return "securityfs";
    case EFIVARFS_MAGIC:
      return "efivarfs";
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
      return "cgroup";
    case BPF_FS_MAGIC:
      return "bpf";
    default:
      return nullptr;
  }
}

// The reason an open file (or, with fd < 0, the path) on a kernel interface
// is refused; empty for any other.
std::string KernelInterfaceReason(int fd, const std::filesystem::path& path) {
  struct statfs fs {};
  const int result = fd >= 0 ? ::fstatfs(fd, &fs) : ::statfs(path.c_str(), &fs);
  if (result != 0) return {};
  const char* kind = KernelInterface(fs);
  if (kind == nullptr) return {};
  return std::string("it is an entry of ") + kind + " (a kernel interface), not a file";
}

// The reason a target that is not a regular file is refused, or null for a
// character device, which is written in place.
const char* RefusedKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "it is a named pipe (FIFO), not a file";
  if (S_ISSOCK(mode)) return "it is a socket, not a file";
  if (S_ISCHR(mode)) return nullptr;
  return "it is not a regular file";
}

// The name a save gives its temporary file in slot `slot`: hidden, and
// beginning with the target's name so that a user sees what it belongs to.
std::string TemporaryName(const std::filesystem::path& target, int slot) {
  // Keep the name within the system's limit however long the target's is.
  const std::string stem = target.filename().string().substr(0, 64);
  std::array<char, 8> number{};
  std::snprintf(number.data(), number.size(), "%04x", slot);
  return "." + stem + "." + number.data() + ".tmp";
}

// A save holds an exclusive lock on its temporary file from its creation until
// it is renamed into place or removed. A file of that name that nobody holds
// locked is what a killed save left behind: it is removed. Returns true when
// the name is free now.
bool RemoveIfStale(int folder, const std::string& name) {
  const FileDescriptor fd(
      ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT;
  struct stat open_st {};
  struct stat named_st {};
  // Only regular files of this user are ours to remove.
  if (::fstat(fd.get(), &open_st) != 0 || !S_ISREG(open_st.st_mode) ||
      open_st.st_uid != ::geteuid()) {
    return false;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;  // a save in progress
  // The name may have been renamed into place meanwhile: remove it only if it
  // still names the file that was found unlocked.
  if (::fstatat(folder, name.c_str(), &named_st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT;
  }
  if (named_st.st_dev != open_st.st_dev || named_st.st_ino != open_st.st_ino) return false;
  return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
}

constexpr int kTemporarySlots = 64;

// A new file being written for an atomic replacement: an unnamed file where
// the file system has them (a crash leaves nothing), else a named one in the
// first free slot, with stale files of earlier crashed saves removed on the
// way. A named file is removed again unless it was renamed into place.
class ReplacementFile {
 public:
  ReplacementFile(int folder, std::filesystem::path target)
      : folder_(folder), target_(std::move(target)) {}
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile() {
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  }

  // Opens the file for writing with `mode` (less the umask). Returns 0 or an
  // errno value.
  int Create(mode_t mode) {
    fd_.Reset(::openat(folder_, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode));
    if (fd_.get() >= 0) {
      unnamed_ = true;
      ::flock(fd_.get(), LOCK_EX);  // held while the file has a name
      return 0;
    }
    // Older kernels and some file systems (FAT, many network ones) have none.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return errno;
    for (int slot = 0; slot < kTemporarySlots; ++slot) {
      const std::string name = TemporaryName(target_, slot);
      for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::openat(folder_, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
          fd_.Reset(fd);
          name_ = name;
          // Another save may have found the name in the instant before the
          // lock and taken it for stale: then it removes the file, and the
          // rename at the end fails. Nothing is lost.
          ::flock(fd, LOCK_EX | LOCK_NB);
          return 0;
        }
        if (errno != EEXIST) return errno;
        if (!RemoveIfStale(folder_, name)) break;
      }
    }
    return EEXIST;
  }
  int get() const { return fd_.get(); }

  // Puts the written file in the target's place: by one link where there is no
  // target (`replacing` false), else by a rename from a temporary name.
  // Returns 0 or an errno value.
  int Commit(bool replacing) {
    const std::string target_name = target_.filename().string();
    if (unnamed_) {
      // A new file can be linked straight in; a link never replaces a file.
      if (!replacing && Link(target_name) == 0) return 0;
      if (!replacing && errno != EEXIST) return errno;
      int error = EEXIST;
      for (int slot = 0; slot < kTemporarySlots && error == EEXIST; ++slot) {
        const std::string name = TemporaryName(target_, slot);
        error = Link(name) == 0 ? 0 : errno;
        if (error == EEXIST && RemoveIfStale(folder_, name)) error = Link(name) == 0 ? 0 : errno;
        if (error == 0) name_ = name;
      }
      if (error != 0) return error;
    }
    if (::renameat(folder_, name_.c_str(), folder_, target_name.c_str()) != 0) return errno;
    name_.clear();
    return 0;
  }

 private:
  // Gives the unnamed file `name`: by its descriptor where the process may
  // (it needs the capability to search any folder), else through /proc.
  int Link(const std::string& name) {
    if (::linkat(fd_.get(), "", folder_, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return -1;
    std::array<char, 32> self{};
    std::snprintf(self.data(), self.size(), "/proc/self/fd/%d", fd_.get());
    return ::linkat(AT_FDCWD, self.data(), folder_, name.c_str(), AT_SYMLINK_FOLLOW);
  }

  int folder_;
  std::filesystem::path target_;
  FileDescriptor fd_;
  bool unnamed_ = false;
  std::string name_;
};

// Opens the target's folder for the creation, the link or rename and the
// sync. A folder the user may write into but not list can still take a new
// file; it is just not synced (the data itself is).
int OpenFolder(const std::filesystem::path& target, bool& can_sync) {
  const std::filesystem::path folder = target.parent_path();
  const char* path = folder.empty() ? "." : folder.c_str();
  can_sync = true;
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  can_sync = false;
  return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Whether a rename over the existing file `st` would keep all a user sees of
// it: a plain file with one name, owned by the saver, in a folder the saver
// may write. Else the file is rewritten in place.
bool RenameKeepsFile(const std::filesystem::path& target, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) return false;
  const std::filesystem::path folder = target.parent_path();
  return ::faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The process's limit on the size of the files it writes when a file of
// `size` bytes would pass it (a write past it stops part-way), else 0.
uint64_t SizeLimitBelow(uint64_t size) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return size > limit.rlim_cur ? static_cast<uint64_t>(limit.rlim_cur) : 0;
}

// Makes room for `size` bytes at the start of the open file without changing
// what it holds, so that a full disk or quota fails here, not half-way
// through the rewrite. Returns 0 or an errno value; on failure the file is as
// it was.
int Reserve(int fd, uint64_t size, off_t old_size) {
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return 0;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  // The portable call fills the new end with zeros where the file system has
  // no reservation of its own, and that lengthens the file: undone on failure.
  const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  if (error == 0 || error == EOPNOTSUPP || error == EINVAL || error == EBADF) return 0;
  if (::ftruncate(fd, old_size) != 0) {
    // The old bytes are all still there; only zeros were appended.
  }
  return error;
}

// What a save step gives: kNone, or the cause and the reason in words.
struct Outcome {
  ZelFileError error = ZelFileError::kNone;
  std::string reason;
};

Outcome Failure(ZelFileError error, std::string reason) { return {error, std::move(reason)}; }

Outcome SaveInPlace(const ZelImage& image, const std::filesystem::path& target, uint64_t size) {
  // O_NONBLOCK: a target swapped for a named pipe since it was looked at must
  // not block the open; it is refused below. Read access lets the portable
  // reservation look at the blocks it fills; a write-only file goes without.
  constexpr int kFlags = O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  FileDescriptor fd(::open(target.c_str(), O_RDWR | kFlags));
  if (fd.get() < 0 && errno == EACCES) fd.Reset(::open(target.c_str(), O_WRONLY | kFlags));
  if (fd.get() < 0) return Failure(ZelFileError::kCannotWrite, ErrnoText(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Failure(ZelFileError::kCannotWrite, ErrnoText(errno));
  // The path may name another file since it was first looked at.
  if (const std::string kernel = KernelInterfaceReason(fd.get(), {}); !kernel.empty()) {
    return Failure(ZelFileError::kCannotWrite, kernel);
  }
  if (!S_ISREG(st.st_mode)) {
    if (const char* refused = RefusedKind(st.st_mode)) {
      return Failure(ZelFileError::kCannotWrite, refused);
    }
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  const bool regular = S_ISREG(st.st_mode);
  if (regular) {
    if (const int error = Reserve(fd.get(), size, st.st_size); error != 0) {
      return Failure(ZelFileError::kCannotWrite, ErrnoText(error));
    }
  }
  FileSink sink(fd.get());
  const zel::bmp::Result result = zel::bmp::EncodeBmp(image, sink);
  if (!result.ok()) {
    return Failure(result.error, sink.Error() != 0 ? ErrnoText(sink.Error()) : result.reason);
  }
  if (regular && static_cast<uint64_t>(st.st_size) > size &&
      ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    return Failure(ZelFileError::kCannotWrite, ErrnoText(errno));
  }
  // A device that cannot be synced (a terminal, /dev/null) has taken the bytes.
  if (::fdatasync(fd.get()) != 0 &&
      (regular || (errno != EINVAL && errno != EROFS && errno != ENOTSUP))) {
    return Failure(ZelFileError::kCannotWrite, ErrnoText(errno));
  }
  return {};
}

Outcome SaveByRename(const ZelImage& image, const std::filesystem::path& target,
                     const struct stat* old) {
  bool can_sync = true;
  const FileDescriptor folder(OpenFolder(target, can_sync));
  if (folder.get() < 0) return Failure(ZelFileError::kCannotWrite, ErrnoText(errno));
  // A new file gets the usual permissions (0666 less the umask); a
  // replacement starts private and then takes the old file's group and mode.
  ReplacementFile file(folder.get(), target);
  if (const int error = file.Create(old != nullptr ? 0600 : 0666); error != 0) {
    return Failure(ZelFileError::kCannotWrite, ErrnoText(error));
  }
  if (old != nullptr) {
    if (::fchown(file.get(), static_cast<uid_t>(-1), old->st_gid) != 0) {
      // The saver may not give a file this group: only a rewrite keeps it.
      return SaveInPlace(image, target,
                         zel::bmp::EncodedSize(image.Width(), image.Height(), image.ColorMode()));
    }
    // The set-user and set-group bits are not carried over, as a write by
    // anyone but root would clear them too. A file system without modes (FAT)
    // keeps its own.
    if (::fchmod(file.get(), old->st_mode & 01777) != 0) {
      // The new file keeps the mode it was made with.
    }
  }
  FileSink sink(file.get());
  const zel::bmp::Result result = zel::bmp::EncodeBmp(image, sink);
  if (!result.ok()) {
    return Failure(result.error, sink.Error() != 0 ? ErrnoText(sink.Error()) : result.reason);
  }
  // The file's data and inode are on disk before its name is, so the name
  // never shows a file that is not complete.
  if (::fsync(file.get()) != 0) return Failure(ZelFileError::kCannotWrite, ErrnoText(errno));
  if (const int error = file.Commit(old != nullptr); error != 0) {
    return Failure(ZelFileError::kCannotWrite, ErrnoText(error));
  }
  if (can_sync && ::fsync(folder.get()) != 0) {
    // The file is complete under one name or the other; a folder that cannot
    // be synced is not an error.
  }
  return {};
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
  if (const std::string kernel = KernelInterfaceReason(fd.get(), {}); !kernel.empty()) {
    return Fail(ZelFileError::kCannotOpen, kernel);
  }

  FileSource source(fd.get(), static_cast<uint64_t>(st.st_size));
  const zel::bmp::Result result = zel::bmp::DecodeBmp(source, image);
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
  const uint64_t size = zel::bmp::EncodedSize(image.Width(), image.Height(), image.ColorMode());
  if (size > UINT32_MAX) {
    return Fail(ZelFileError::kTooLarge, "the picture is too large for a BMP file");
  }
  std::filesystem::path target;
  struct stat st {};
  bool exists = false;
  if (const int error = ResolveLinks(file_name_, target, st, exists); error != 0) {
    return Fail(ZelFileError::kCannotWrite, ErrnoText(error));
  }
  if (exists && S_ISDIR(st.st_mode)) return Fail(ZelFileError::kCannotWrite, ErrnoText(EISDIR));
  // Checked before any open: a new file is judged by its folder.
  const std::filesystem::path judged =
      exists ? target : (target.has_parent_path() ? target.parent_path() : ".");
  if (const std::string kernel = KernelInterfaceReason(-1, judged); !kernel.empty()) {
    return Fail(ZelFileError::kCannotWrite, kernel);
  }
  if (exists && !S_ISREG(st.st_mode)) {
    if (const char* refused = RefusedKind(st.st_mode)) {
      return Fail(ZelFileError::kCannotWrite, refused);
    }
  }
  if (const uint64_t limit = SizeLimitBelow(size); limit != 0) {
    return Fail(ZelFileError::kCannotWrite, ErrnoText(EFBIG) + " (" + std::to_string(size) +
                                                " bytes; this process may write files of at most " +
                                                std::to_string(limit) + " bytes)");
  }
  // A file the user may not write (made read-only, or someone else's) is
  // refused, though its folder might allow a rename over it.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return Fail(ZelFileError::kCannotWrite, ErrnoText(errno));
  }
  const QuietWriteSignals quiet;
  const Outcome outcome = exists && !(S_ISREG(st.st_mode) && RenameKeepsFile(target, st))
                              ? SaveInPlace(image, target, size)
                              : SaveByRename(image, target, exists ? &st : nullptr);
  if (outcome.error != ZelFileError::kNone) return Fail(outcome.error, outcome.reason);
  Succeed();
}
