/// @file
/// ZelFileAccess: reads and writes BMP files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <zel/zel_image.h>
#include <zel/zel_result.h>

/// The codes GetLastError reports. The values are fixed: the user sees them.
enum class ZelFileError : int32_t {
  kNone = 0,         ///< success
  kNoFileName = 1,   ///< SetFileName was not given a name
  kCannotOpen = 2,   ///< the file cannot be opened or read (missing, a folder, no permission)
  kNotBmp = 3,       ///< the file does not start like a BMP file
  kUnsupported = 4,  ///< a BMP variant this reader does not decode (JPEG, PNG, 64-bit ...)
  kDamaged = 5,      ///< the header contradicts itself or the file ends early
  kTooLarge = 6,     ///< more than ZelImage::kMaxPixels pixels, or not enough memory
  kCannotWrite = 7,  ///< the file cannot be written; an existing file is left as it was
};

// <windows.h> makes LoadImage a macro (LoadImageA or LoadImageW). The class is
// declared with the macro set aside, and on Windows it also answers to the two
// names the macro gives a call, so that code including <windows.h> before or
// after this header compiles and links.
#if defined(_WIN32) && defined(LoadImage)
#pragma push_macro("LoadImage")
#undef LoadImage
#define ZEL_FILE_ACCESS_RESTORE_LOAD_IMAGE
#endif

/// Reads every common BMP variant: 1, 2, 4 and 8-bit palettes (a palette whose
/// entries are all gray gives a gray image), RLE4, RLE8 and the OS/2 RLE24,
/// 16 and 32-bit with or without bit fields, 24-bit; OS/2 1.x and 2.x and all
/// Windows header sizes; bottom-up and top-down. Writes gray images as 8-bit
/// BMPs with a gray palette and colour images as 24-bit BMPs.
class ZelFileAccess {
 public:
  /// The file the next LoadImage or SaveImage works on.
  void SetFileName(const std::filesystem::path& file_name);
  /// Replaces the image's picture, size, BitDepth (the file's bits per pixel)
  /// and ColorMode with the file's. On failure the image is left unchanged.
  /// Entries of /proc, /sys and the other kernel interfaces are refused
  /// (kCannotOpen), though they report as regular files.
  void LoadImage(ZelImage& image);
#if defined(_WIN32)
  /// LoadImage, under the name <windows.h>'s LoadImage macro gives a call.
  void LoadImageA(ZelImage& image) { LoadImage(image); }
  /// LoadImage, under the name <windows.h>'s LoadImage macro gives a call.
  void LoadImageW(ZelImage& image) { LoadImage(image); }
#endif
  /// Writes the image and flushes it to disk before reporting success. A new
  /// file, or one the saver owns with one name in a folder the saver may
  /// write, is replaced atomically: a new file in the same folder (unnamed
  /// where the file system allows, so a crash leaves nothing behind) is
  /// renamed over it, and a failed or interrupted save leaves the old file
  /// byte for byte as it was. Any other existing file (several hard links,
  /// another owner, a folder the saver may not write) is rewritten in place
  /// after its new size is reserved, so a full disk or quota fails before a
  /// byte changes; it keeps its owner, mode and links. Before such a rewrite a
  /// complete copy of the old bytes is put on disk, hidden beside the file
  /// (".NAME.old.bmp") or, where its folder takes no new file, in
  /// $XDG_STATE_HOME/zelsample/in-place-copies (default
  /// ~/.local/state/zelsample/in-place-copies) as "DEVICE-INODE.bmp" with the
  /// file's path in "DEVICE-INODE.path"; it is removed once the new bytes are
  /// on disk, so a crash leaves the old file, the new one, or a torn file
  /// beside a complete copy of the old one. The next save of the file keeps a
  /// copy it finds until its own bytes are on disk. A save that cannot make
  /// the copy fails before the file changes. A symbolic link keeps pointing at
  /// the file it names. A file the user may not write, a named pipe, a
  /// socket, an entry of /proc, /sys or another kernel interface and a file
  /// past the process's size limit are refused (kCannotWrite); a character
  /// device is written in place. SIGPIPE and SIGXFSZ are held back on the
  /// calling thread while it writes.
  void SaveImage(const ZelImage& image);
  /// 0 after a successful LoadImage or SaveImage, a ZelFileError code otherwise.
  void GetLastError(int32_t& code) const;

  /// The reason for the last failure in words, with the operating system's
  /// error text where there is one; empty after a success.
  std::string LastErrorDetail() const { return detail_; }
  /// A short text for a code ("The file is damaged or truncated").
  static const char* ErrorText(int32_t code);

 private:
  void Fail(ZelFileError error, const std::string& reason);
  void Succeed();

  std::filesystem::path file_name_;
  ZelFileError error_ = ZelFileError::kNone;
  std::string detail_;
};

#if defined(ZEL_FILE_ACCESS_RESTORE_LOAD_IMAGE)
#pragma pop_macro("LoadImage")
#undef ZEL_FILE_ACCESS_RESTORE_LOAD_IMAGE
#endif

namespace zel {

/// Reads a BMP file, as ZelFileAccess::LoadImage does, into a new picture. The
/// error names the file (`path`) and its cause: kNotFound when the file or a
/// folder on its path does not exist, kPermissionDenied when the system refuses
/// access, kCannotOpen for a folder, a pipe, a device or another failed read,
/// kUnknownFormat for a file that is no BMP, kUnsupported, kDamaged, kTooLarge,
/// and kInvalidArgument for an empty path.
///
///     zel::Result<ZelImage> image = zel::ReadBmp("in.bmp");
///     if (!image) std::cerr << image.error().Message() << "\n";
Result<ZelImage> ReadBmp(const std::filesystem::path& path);

/// Writes a BMP file, as ZelFileAccess::SaveImage does, with its promises
/// (an existing file is replaced whole or left as it was). Errors: kNotFound
/// when the folder does not exist, kInvalidArgument for an empty picture or
/// path, kTooLarge for a picture too large for a BMP file, kCannotWrite for
/// any other refusal.
///
///     if (zel::Status saved = zel::WriteBmp("out.bmp", image); !saved)
///       std::cerr << saved.error().Message() << "\n";
Status WriteBmp(const std::filesystem::path& path, const ZelImage& image);

/// The ErrorCode of a ZelFileError, code for code (kCannotOpen stays
/// kCannotOpen): for the codecs' results, which concern no file.
///
///     zel::ErrorCode code = zel::FileErrorCode(ZelFileError::kDamaged);  // kDamaged
ErrorCode FileErrorCode(ZelFileError error);

/// The ErrorCode of a ZelFileError that reading (`writing` false) or writing
/// `path` gave. A file that cannot be opened or written is told apart by what
/// is at its path: a missing file or folder gives kNotFound, a file the
/// system refuses to open for reading kPermissionDenied, anything else
/// kCannotOpen or kCannotWrite. ReadBmp, WriteBmp, zel::Read and zel::Write
/// report their file errors with it.
///
///     zel::ErrorCode code = zel::FileErrorCode(ZelFileError::kCannotOpen, "gone.bmp", false);
ErrorCode FileErrorCode(ZelFileError error, const std::filesystem::path& path, bool writing);

/// Reads the whole of the regular file `file_name` into `bytes`, with the
/// refusals of ZelFileAccess::LoadImage (folders, named pipes, devices,
/// kernel interfaces: kCannotOpen) and kTooLarge for a file of more than
/// `max_size` bytes. Returns kNone, or the cause with `reason` in words;
/// `bytes` is left as it was on failure. For codecs of other formats that
/// decode from memory.
///
///     std::vector<uint8_t> bytes; std::string reason;
///     if (zel::ReadFileBytes("in.png", 1 << 30, bytes, reason) != ZelFileError::kNone) ...
ZelFileError ReadFileBytes(const std::filesystem::path& file_name, uint64_t max_size,
                           std::vector<uint8_t>& bytes, std::string& reason);

/// Writes the `size` bytes at `data` to `file_name` with every promise
/// ZelFileAccess::SaveImage makes: an atomic replacement, or an in-place
/// rewrite with its size reserved and a copy of the old bytes kept, and the
/// same refusals (kCannotWrite). Returns kNone once the bytes are on disk, or
/// the cause with `reason` in words.
///
///     std::string reason;
///     if (zel::SaveFileBytes("out.png", png.data(), png.size(), reason) != ZelFileError::kNone)
///     ...
ZelFileError SaveFileBytes(const std::filesystem::path& file_name, const uint8_t* data,
                           std::size_t size, std::string& reason);

}  // namespace zel
