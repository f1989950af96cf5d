#include <zel/zel_file_access.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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
  // Gives up ownership of the descriptor.
  int Release() { return std::exchange(fd_, -1); }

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
  bool ReadAt(uint64_t offset, zel::bmp::Parts parts) override {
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
  bool Write(zel::bmp::ConstParts parts) override {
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

// The kernel interface the file system `fs` is, or null for one that holds
// files. Its entries can report as regular files, but reading one can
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

  // Opens the file for writing (`access` O_WRONLY or O_RDWR) with `mode`
  // (less the umask). Returns 0 or an errno value.
  int Create(mode_t mode, int access = O_WRONLY) {
    fd_.Reset(::openat(folder_, ".", access | O_TMPFILE | O_CLOEXEC, mode));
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
                                access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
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

  // Gives the written file the target's name where no file has it yet; a
  // file that appeared there meanwhile is left alone (EEXIST). Returns 0 or
  // an errno value.
  int CommitNew() {
    const std::string target_name = target_.filename().string();
    if (unnamed_) return Link(target_name) == 0 ? 0 : errno;
    if (::renameat2(folder_, name_.c_str(), folder_, target_name.c_str(), RENAME_NOREPLACE) != 0) {
      // A file system without the flag (older network ones): the name was
      // free a moment ago.
      if (errno != EINVAL && errno != ENOSYS) return errno;
      if (::renameat(folder_, name_.c_str(), folder_, target_name.c_str()) != 0) return errno;
    }
    name_.clear();
    return 0;
  }
  // Hands over the descriptor (and the lock it holds) after a commit.
  int Release() { return fd_.Release(); }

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

// Copies the first `size` bytes of `from` over the start of `to`, by offsets
// (neither file position moves): inside the kernel where it can, else by
// reads and writes. `clone` first tries to share the blocks, for a `to` that
// is new and empty. Returns 0 or an errno value; ENODATA when `from` holds
// fewer bytes.
int CopyBytes(int from, int to, uint64_t size, bool clone) {
  if (clone && ::ioctl(to, FICLONE, from) == 0) return 0;
  loff_t in = 0;
  loff_t out = 0;
  while (static_cast<uint64_t>(in) < size) {
    const ssize_t n =
        ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(size - in), 0);
    if (n > 0) continue;
    if (n == 0) return ENODATA;
    if (errno == EINTR) continue;
    if (in == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                    errno == EBADF)) {
      break;
    }
    return errno;
  }
  std::vector<uint8_t> buffer(static_cast<std::size_t>(std::min<uint64_t>(size, 1 << 20)));
  while (static_cast<uint64_t>(in) < size) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<uint64_t>(buffer.size(), size - static_cast<uint64_t>(in)));
    const ssize_t got = ::pread(from, buffer.data(), want, in);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return ENODATA;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put =
          ::pwrite(to, buffer.data() + done, static_cast<std::size_t>(got - done), in + done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return put < 0 ? errno : ENOSPC;
      done += put;
    }
    in += got;
  }
  return 0;
}

// Gives a copy of the file `old` its owner, group and mode where the saver
// may. A copy that cannot take the group gives its group no more than the
// others may.
void TakeOwnerAndMode(int fd, const struct stat& old) {
  const bool group = ::fchown(fd, old.st_uid, old.st_gid) == 0 ||
                     ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
  mode_t mode = old.st_mode & 0777;
  if (!group) mode = (mode & ~static_cast<mode_t>(070)) | ((mode & 07) << 3);
  if (::fchmod(fd, mode) != 0) {
    // A file system without modes keeps its own.
  }
}

// The name of the copy beside the file: hidden, the file's name and ".old.bmp"
// (a long name is cut and keeps a hash of the whole, so that two long names
// never share a copy).
std::string BesideCopyName(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  constexpr std::size_t kMax = NAME_MAX - sizeof(".old.bmp");
  if (name.size() > kMax) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    std::array<char, 20> text{};
    std::snprintf(text.data(), text.size(), "~%016llx", static_cast<unsigned long long>(hash));
    name = name.substr(0, kMax - 17) + text.data();
  }
  return "." + name + ".old.bmp";
}

// The user's folder for copies of files whose own folder takes no new file:
// $XDG_STATE_HOME/zelsample/in-place-copies, by default
// ~/.local/state/zelsample/in-place-copies; made (0700) when `create` is set.
// It must belong to the saver and be closed to others. Returns a descriptor,
// or -1 with the reason in `reason`; `path` names the folder.
int OpenStateFolder(bool create, std::filesystem::path& path, std::string& reason) {
  std::filesystem::path base;
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  if (state != nullptr && state[0] == '/') {
    base = state;
  } else if (home != nullptr && home[0] == '/') {
    base = std::filesystem::path(home) / ".local" / "state";
  } else {
    reason = "no home folder is known";
    return -1;
  }
  path = base / "zelsample" / "in-place-copies";
  if (create) {
    std::filesystem::path partial;
    for (const std::filesystem::path& part : path) {
      partial /= part;
      if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = partial.string() + ": " + ErrnoText(errno);
        return -1;
      }
    }
  }
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
    reason = path.string() + ": " + ErrnoText(errno);
    return -1;
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    reason = path.string() + " is not the saver's private folder";
    return -1;
  }
  return fd.Release();
}

// The name of a file's copy in the user's folder: its device and inode, the
// identity that every name of the file shares.
std::string IdentityName(const struct stat& st) {
  std::array<char, 48> text{};
  std::snprintf(text.data(), text.size(), "%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return text.data();
}

// The path the note `name` in the user's folder for copies gives, or an
// empty one.
std::filesystem::path ReadNote(int folder, const std::string& name) {
  const FileDescriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return {};
  std::array<char, PATH_MAX + 1> text{};
  const ssize_t got = ::pread(fd.get(), text.data(), text.size(), 0);
  if (got <= 1 || text[static_cast<std::size_t>(got) - 1] != '\n') return {};
  return std::string(text.data(), static_cast<std::size_t>(got) - 1);
}

// Removes the copy `name` in `folder` that an interrupted rewrite of the file
// `st` left, if no save holds it and it is the saver's or the file's owner's.
// Returns true when it was removed.
bool RemoveLeftoverCopy(int folder, const std::string& name, const struct stat& st) {
  const FileDescriptor fd(
      ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat copy_st {};
  struct stat named_st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &copy_st) != 0 || !S_ISREG(copy_st.st_mode) ||
      (copy_st.st_uid != ::geteuid() && copy_st.st_uid != st.st_uid) ||
      ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
      ::fstatat(folder, name.c_str(), &named_st, AT_SYMLINK_NOFOLLOW) != 0 ||
      named_st.st_ino != copy_st.st_ino || named_st.st_dev != copy_st.st_dev) {
    return false;
  }
  return ::unlinkat(folder, name.c_str(), 0) == 0;
}

// A complete copy of a file's old bytes, under a name of its own while the
// file is rewritten in place, so that a crash at any moment leaves the old
// picture whole where the user can find it: beside the file, or in the user's
// folder for copies when the file's folder takes no new file. It is locked
// while a save holds it; an unlocked one was left by an interrupted save,
// and then holds the last bytes known whole: the next save keeps it (the file
// may be torn) until its own bytes are on disk.
class OldCopy {
 public:
  static constexpr const char* kInProgress = "another save of this file is in progress";

  OldCopy() = default;
  OldCopy(const OldCopy&) = delete;
  OldCopy& operator=(const OldCopy&) = delete;

  // Finds the copy an interrupted save of this file left, or makes one of the
  // open file `fd` (`st`). Returns an empty string, or why there is no copy.
  std::string Prepare(int fd, const struct stat& st, const std::filesystem::path& target) {
    bool can_sync = true;
    FileDescriptor beside(OpenFolder(target, can_sync));
    if (beside.get() < 0) return "its folder cannot be opened: " + ErrnoText(errno);
    const std::string beside_name = BesideCopyName(target);
    const std::filesystem::path beside_path = target.parent_path() / beside_name;
    std::string reason;
    if (Claim(beside.get(), beside_name, beside_path, st, {}, reason)) {
      folder_.Reset(beside.Release());
      return {};
    }
    if (!reason.empty()) return reason;
    std::filesystem::path state_path;
    std::string state_reason;
    FileDescriptor state(OpenStateFolder(false, state_path, state_reason));
    const std::string key = IdentityName(st);
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(target, ec);
    if (ec) absolute = target;
    if (state.get() >= 0 &&
        Claim(state.get(), key + ".bmp", state_path / (key + ".bmp"), st, absolute, reason)) {
      folder_.Reset(state.Release());
      note_ = key + ".path";
      return {};
    }
    if (!reason.empty()) return reason;

    const std::string made_beside = Make(beside.get(), can_sync, beside_name, beside_path, fd, st);
    if (made_beside.empty()) {
      folder_.Reset(beside.Release());
      return {};
    }
    if (made_beside == kInProgress) return made_beside;
    // The folder refuses new files (or has no room): the user's folder.
    state.Reset(OpenStateFolder(true, state_path, state_reason));
    if (state.get() >= 0) {
      state_reason = WriteNote(state.get(), key + ".path", absolute);
      if (state_reason.empty()) {
        note_ = key + ".path";
        state_reason = Make(state.get(), true, key + ".bmp", state_path / (key + ".bmp"), fd, st);
        if (state_reason.empty()) {
          folder_.Reset(state.Release());
          return {};
        }
        // A copy of this file that another save made meanwhile keeps the
        // note; else the note names no copy and goes.
        struct stat copy_st {};
        if (::fstatat(state.get(), (key + ".bmp").c_str(), &copy_st, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT) {
          ::unlinkat(state.get(), note_.c_str(), 0);
        }
        note_.clear();
      }
    }
    return "no complete copy of the old file can be kept while it is rewritten (beside it: " +
           made_beside + "; in " + state_path.string() + ": " + state_reason + ")";
  }

  // Whether this save made the copy (it holds the bytes the file had when
  // the save began).
  bool Made() const { return made_; }
  const std::filesystem::path& Where() const { return where_; }
  // Reads the copy.
  int get() const { return fd_.get(); }

  // Removes the copy: the file's new bytes are on disk.
  void Remove() {
    if (fd_.get() < 0) return;
    struct stat open_st {};
    struct stat named_st {};
    if (::fstat(fd_.get(), &open_st) == 0 &&
        ::fstatat(folder_.get(), name_.c_str(), &named_st, AT_SYMLINK_NOFOLLOW) == 0 &&
        open_st.st_dev == named_st.st_dev && open_st.st_ino == named_st.st_ino) {
      ::unlinkat(folder_.get(), name_.c_str(), 0);
      if (!note_.empty()) ::unlinkat(folder_.get(), note_.c_str(), 0);
    }
    fd_.Reset(-1);
  }
  // Removes a copy this save made; a copy found is kept.
  void RemoveIfMade() {
    if (made_) Remove();
  }

 private:
  // Takes the copy `name` in `folder` if an interrupted save left one there:
  // true when taken. False with `reason` set when the name is held by another
  // save, by a file that is not such a copy, or (`note_for`, in the user's
  // folder) by the copy of another file.
  bool Claim(int folder, const std::string& name, const std::filesystem::path& where,
             const struct stat& st, const std::filesystem::path& note_for, std::string& reason) {
    FileDescriptor fd(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno != ENOENT) reason = where.string() + ": " + ErrnoText(errno);
      return false;
    }
    struct stat copy_st {};
    if (::fstat(fd.get(), &copy_st) != 0 || !S_ISREG(copy_st.st_mode) ||
        (copy_st.st_uid != ::geteuid() && copy_st.st_uid != st.st_uid)) {
      reason = where.string() + " is in the way of the copy of the old file";
      return false;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      reason = kInProgress;
      return false;
    }
    struct stat named_st {};
    if (::fstatat(folder, name.c_str(), &named_st, AT_SYMLINK_NOFOLLOW) != 0 ||
        named_st.st_ino != copy_st.st_ino || named_st.st_dev != copy_st.st_dev) {
      return false;  // removed by a save that ended meanwhile
    }
    if (!note_for.empty()) {
      // An inode number is used again once its file is gone: the note says
      // which file the copy was made of.
      const std::filesystem::path noted = ReadNote(folder, IdentityName(st) + ".path");
      struct stat noted_st {};
      if (!noted.empty() && (::stat(noted.c_str(), &noted_st) != 0 ||
                             noted_st.st_dev != st.st_dev || noted_st.st_ino != st.st_ino)) {
        reason = where.string() + " holds a copy of " + noted.string() +
                 ", left by an interrupted save: move it away first";
        return false;
      }
    }
    fd_.Reset(fd.Release());
    name_ = name;
    where_ = where;
    made_ = false;
    return true;
  }

  // Makes the copy `name` in `folder`: complete and on disk before it has its
  // name. Returns an empty string or the reason it could not.
  std::string Make(int folder, bool can_sync, const std::string& name,
                   const std::filesystem::path& where, int fd, const struct stat& st) {
    ReplacementFile file(folder, where);
    if (const int error = file.Create(0600, O_RDWR); error != 0) return ErrnoText(error);
    if (const int error = CopyBytes(fd, file.get(), static_cast<uint64_t>(st.st_size), true);
        error != 0) {
      return ErrnoText(error);
    }
    TakeOwnerAndMode(file.get(), st);
    if (::fsync(file.get()) != 0) return ErrnoText(errno);
    if (const int error = file.CommitNew(); error != 0) {
      return error == EEXIST ? kInProgress : ErrnoText(error);
    }
    fd_.Reset(file.Release());
    // The name must be on disk too before the file changes.
    if (can_sync && ::fsync(folder) != 0 && errno != EINVAL) {
      const std::string reason = ErrnoText(errno);
      ::unlinkat(folder, name.c_str(), 0);
      fd_.Reset(-1);
      return reason;
    }
    name_ = name;
    where_ = where;
    made_ = true;
    return {};
  }

  // Writes the note that names the file a copy in the user's folder is of.
  static std::string WriteNote(int folder, const std::string& name,
                               const std::filesystem::path& target) {
    ReplacementFile file(folder, name);
    if (const int error = file.Create(0600); error != 0) return ErrnoText(error);
    const std::string text = target.string() + "\n";
    const zel::bmp::ConstPart part{reinterpret_cast<const uint8_t*>(text.data()), text.size()};
    FileSink sink(file.get());
    if (!sink.Write(std::span(&part, 1))) return ErrnoText(sink.Error());
    if (::fsync(file.get()) != 0) return ErrnoText(errno);
    if (const int error = file.Commit(true); error != 0) return ErrnoText(error);
    return {};
  }

  FileDescriptor folder_;
  FileDescriptor fd_;
  std::string name_;
  std::string note_;
  std::filesystem::path where_;
  bool made_ = false;
};

// What a save step gives: kNone, or the cause and the reason in words.
struct Outcome {
  ZelFileError error = ZelFileError::kNone;
  std::string reason;
};

Outcome Failure(ZelFileError error, std::string reason) { return {error, std::move(reason)}; }

// A failed rewrite: the file is put back from the copy this save made (the
// copy is then removed), or the reason says where the complete old bytes are.
Outcome RewriteFailed(Outcome outcome, int fd, OldCopy& copy) {
  if (copy.get() < 0) return outcome;
  struct stat copy_st {};
  if (copy.Made() && ::fstat(copy.get(), &copy_st) == 0 &&
      CopyBytes(copy.get(), fd, static_cast<uint64_t>(copy_st.st_size), false) == 0 &&
      ::ftruncate(fd, copy_st.st_size) == 0 && ::fdatasync(fd) == 0) {
    copy.Remove();
    outcome.reason += "; the old file was put back";
    return outcome;
  }
  outcome.reason += "; the file's complete old bytes are kept in " + copy.Where().string();
  return outcome;
}

// The bytes a save writes: how many, and what writes them into a sink.
struct Payload {
  uint64_t size = 0;
  std::function<zel::bmp::Result(zel::bmp::ByteSink&)> write;
};

Outcome SaveInPlace(const Payload& payload, const std::filesystem::path& target) {
  const uint64_t size = payload.size;
  // O_NONBLOCK: a target swapped for a named pipe since it was looked at must
  // not block the open; it is refused below. Read access is needed for the
  // copy of a file's old bytes; a write-only device goes without.
  constexpr int kFlags = O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  FileDescriptor fd(::open(target.c_str(), O_RDWR | kFlags));
  bool readable = fd.get() >= 0;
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
  // A file (not a device) is not touched before a complete copy of its old
  // bytes is on disk under a name of its own, and its new size is reserved.
  OldCopy copy;
  if (regular) {
    if (!readable) {
      return Failure(ZelFileError::kCannotWrite,
                     "the old file cannot be read, so no copy of it can be kept while it is "
                     "rewritten");
    }
    if (std::string reason = copy.Prepare(fd.get(), st, target); !reason.empty()) {
      return Failure(ZelFileError::kCannotWrite, std::move(reason));
    }
    if (const int error = Reserve(fd.get(), size, st.st_size); error != 0) {
      copy.RemoveIfMade();
      return Failure(ZelFileError::kCannotWrite, ErrnoText(error));
    }
  }
  FileSink sink(fd.get());
  const zel::bmp::Result result = payload.write(sink);
  if (!result.ok()) {
    return RewriteFailed(
        Failure(result.error, sink.Error() != 0 ? ErrnoText(sink.Error()) : result.reason),
        fd.get(), copy);
  }
  if (regular && static_cast<uint64_t>(st.st_size) > size &&
      ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    return RewriteFailed(Failure(ZelFileError::kCannotWrite, ErrnoText(errno)), fd.get(), copy);
  }
  // A device that cannot be synced (a terminal, /dev/null) has taken the bytes.
  if (::fdatasync(fd.get()) != 0 &&
      (regular || (errno != EINVAL && errno != EROFS && errno != ENOTSUP))) {
    return RewriteFailed(Failure(ZelFileError::kCannotWrite, ErrnoText(errno)), fd.get(), copy);
  }
  copy.Remove();
  return {};
}

Outcome SaveByRename(const Payload& payload, const std::filesystem::path& target,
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
      return SaveInPlace(payload, target);
    }
    // The set-user and set-group bits are not carried over, as a write by
    // anyone but root would clear them too. A file system without modes (FAT)
    // keeps its own.
    if (::fchmod(file.get(), old->st_mode & 01777) != 0) {
      // The new file keeps the mode it was made with.
    }
  }
  FileSink sink(file.get());
  const zel::bmp::Result result = payload.write(sink);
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
  // A copy an interrupted rewrite in place left has served its turn: the file
  // is whole again. In the user's folder the copy goes with its note, unless
  // the note names another file (an inode number used again): its path names
  // the new file now.
  if (old != nullptr) {
    RemoveLeftoverCopy(folder.get(), BesideCopyName(target), *old);
    std::filesystem::path state_path;
    std::string state_reason;
    const FileDescriptor state(OpenStateFolder(false, state_path, state_reason));
    const std::string key = IdentityName(*old);
    struct stat new_st {};
    struct stat noted_st {};
    if (state.get() >= 0 && ::fstat(file.get(), &new_st) == 0) {
      const std::filesystem::path noted = ReadNote(state.get(), key + ".path");
      if ((noted.empty() ||
           (::stat(noted.c_str(), &noted_st) == 0 && noted_st.st_dev == new_st.st_dev &&
            noted_st.st_ino == new_st.st_ino)) &&
          RemoveLeftoverCopy(state.get(), key + ".bmp", *old)) {
        ::unlinkat(state.get(), (key + ".path").c_str(), 0);
      }
    }
  }
  return {};
}

// Opens `file_name` for reading with LoadImage's refusals; on success `fd`
// holds the file and `size` its length.
Outcome OpenForRead(const std::filesystem::path& file_name, FileDescriptor& fd, uint64_t& size) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  fd.Reset(::open(file_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return Failure(ZelFileError::kCannotOpen, ErrnoText(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Failure(ZelFileError::kCannotOpen, ErrnoText(errno));
  if (S_ISDIR(st.st_mode)) return Failure(ZelFileError::kCannotOpen, ErrnoText(EISDIR));
  if (!S_ISREG(st.st_mode)) return Failure(ZelFileError::kCannotOpen, "it is not a regular file");
  if (const std::string kernel = KernelInterfaceReason(fd.get(), {}); !kernel.empty()) {
    return Failure(ZelFileError::kCannotOpen, kernel);
  }
  size = static_cast<uint64_t>(st.st_size);
  return {};
}

// Writes the payload to `file_name` with every promise SaveImage makes.
Outcome Save(const std::filesystem::path& file_name, const Payload& payload) {
  const uint64_t size = payload.size;
  std::filesystem::path target;
  struct stat st {};
  bool exists = false;
  if (const int error = ResolveLinks(file_name, target, st, exists); error != 0) {
    return Failure(ZelFileError::kCannotWrite, ErrnoText(error));
  }
  if (exists && S_ISDIR(st.st_mode)) return Failure(ZelFileError::kCannotWrite, ErrnoText(EISDIR));
  // Checked before any open: a new file is judged by its folder.
  const std::filesystem::path judged =
      exists ? target : (target.has_parent_path() ? target.parent_path() : ".");
  if (const std::string kernel = KernelInterfaceReason(-1, judged); !kernel.empty()) {
    return Failure(ZelFileError::kCannotWrite, kernel);
  }
  if (exists && !S_ISREG(st.st_mode)) {
    if (const char* refused = RefusedKind(st.st_mode)) {
      return Failure(ZelFileError::kCannotWrite, refused);
    }
  }
  if (const uint64_t limit = SizeLimitBelow(size); limit != 0) {
    return Failure(ZelFileError::kCannotWrite,
                   ErrnoText(EFBIG) + " (" + std::to_string(size) +
                       " bytes; this process may write files of at most " +
                       std::to_string(limit) + " bytes)");
  }
  // A file the user may not write (made read-only, or someone else's) is
  // refused, though its folder might allow a rename over it.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return Failure(ZelFileError::kCannotWrite, ErrnoText(errno));
  }
  const QuietWriteSignals quiet;
  return exists && !(S_ISREG(st.st_mode) && RenameKeepsFile(target, st))
             ? SaveInPlace(payload, target)
             : SaveByRename(payload, target, exists ? &st : nullptr);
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
  FileDescriptor fd;
  uint64_t size = 0;
  if (const Outcome opened = OpenForRead(file_name_, fd, size); opened.error != ZelFileError::kNone) {
    return Fail(opened.error, opened.reason);
  }
  FileSource source(fd.get(), size);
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
  const Payload payload{size, [&image](zel::bmp::ByteSink& sink) {
                          return zel::bmp::EncodeBmp(image, sink);
                        }};
  const Outcome outcome = Save(file_name_, payload);
  if (outcome.error != ZelFileError::kNone) return Fail(outcome.error, outcome.reason);
  Succeed();
}

namespace zel {

ZelFileError ReadFileBytes(const std::filesystem::path& file_name, uint64_t max_size,
                           std::vector<uint8_t>& bytes, std::string& reason) {
  reason.clear();
  if (file_name.empty()) return ZelFileError::kNoFileName;
  FileDescriptor fd;
  uint64_t size = 0;
  if (Outcome opened = OpenForRead(file_name, fd, size); opened.error != ZelFileError::kNone) {
    reason = std::move(opened.reason);
    return opened.error;
  }
  if (size > max_size || size > SIZE_MAX) {
    reason = "the file has " + std::to_string(size) + " bytes, more than the " +
             std::to_string(max_size) + " a picture may take";
    return ZelFileError::kTooLarge;
  }
  std::vector<uint8_t> read;
  try {
    read.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    reason = "not enough memory for the file's " + std::to_string(size) + " bytes";
    return ZelFileError::kTooLarge;
  }
  FileSource source(fd.get(), size);
  if (size != 0 && !source.ReadAt(0, read.data(), read.size())) {
    reason = source.Error() != 0 ? ErrnoText(source.Error()) : "the file ended early";
    return ZelFileError::kCannotOpen;
  }
  bytes = std::move(read);
  return ZelFileError::kNone;
}

ZelFileError SaveFileBytes(const std::filesystem::path& file_name, const uint8_t* data,
                           std::size_t size, std::string& reason) {
  reason.clear();
  if (file_name.empty()) return ZelFileError::kNoFileName;
  const Payload payload{size, [data, size](zel::bmp::ByteSink& sink) {
                          const zel::bmp::ConstPart part{data, size};
                          if (size == 0 || sink.Write({&part, 1})) return zel::bmp::Result{};
                          return zel::bmp::Result{ZelFileError::kCannotWrite,
                                                  "not every byte could be written"};
                        }};
  Outcome outcome = Save(file_name, payload);
  reason = std::move(outcome.reason);
  return outcome.error;
}

}  // namespace zel
