// ZelFileAccess and the byte calls beside it, on the file calls of
// zel_file_access_os.h.
#include <zel/zel_file_access.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <zel/zel_bmp_codec.h>

#include "zel_file_access_os.h"

using zel::file_os::InputFile;
using zel::file_os::OpenForRead;
using zel::file_os::Outcome;
using zel::file_os::Payload;
using zel::file_os::Save;

// Only stores the path. An empty or unusable name is reported by the next LoadImage or SaveImage,
// and the error state of an earlier call stays as it was.
void ZelFileAccess::SetFileName(const std::filesystem::path& file_name) { file_name_ = file_name; }

void ZelFileAccess::GetLastError(int32_t& code) const { code = static_cast<int32_t>(error_); }

// Takes a plain integer, so a value outside the enumeration is possible: it matches no case and
// ends at "Unknown error".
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

// Sets code and detail together so that they always describe the same failure. kCannotWrite with
// "the image is empty" gives "The file cannot be written: the image is empty"; an empty reason
// leaves the fixed text alone, without a colon.
void ZelFileAccess::Fail(ZelFileError error, const std::string& reason) {
  error_ = error;
  detail_ = ErrorText(static_cast<int32_t>(error));
  if (!reason.empty()) detail_ += ": " + reason;
}

void ZelFileAccess::Succeed() {
  error_ = ZelFileError::kNone;
  detail_.clear();
}

// Each way out goes through Fail or Succeed, so the error state always belongs to the latest call
// and a success clears an older failure.
void ZelFileAccess::LoadImage(ZelImage& image) {
  if (file_name_.empty()) return Fail(ZelFileError::kNoFileName, "");
  std::unique_ptr<InputFile> source;
  if (const Outcome opened = OpenForRead(file_name_, source); opened.error != ZelFileError::kNone) {
    return Fail(opened.error, opened.reason);
  }
  const zel::bmp::Result result = zel::bmp::DecodeBmp(*source, image);
  if (!result.ok()) {
    // The decoder only learns that a read failed, so the source is asked first: a system read
    // error becomes kCannotOpen instead of whatever the decoder made of it. An empty ReadError
    // leaves the decoder's own verdict standing.
    if (std::string error = source->ReadError(); !error.empty()) {
      return Fail(ZelFileError::kCannotOpen, error);
    }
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
  // A BMP header holds the file size in 32 bits, so 4294967295 bytes still pass and one more is
  // refused. Checking before Save leaves an existing target untouched.
  if (size > UINT32_MAX) {
    return Fail(ZelFileError::kTooLarge, "the picture is too large for a BMP file");
  }
  // The lambda refers to the caller's image without copying it, so it must not outlive this call.
  const Payload payload{
      size, [&image](zel::bmp::ByteSink& sink) { return zel::bmp::EncodeBmp(image, sink); }};
  const Outcome outcome = Save(file_name_, payload);
  if (outcome.error != ZelFileError::kNone) return Fail(outcome.error, outcome.reason);
  Succeed();
}

namespace zel {

// `file` is assigned only on success; after a failure it keeps what it held.
ZelFileError OpenFileForRead(const std::filesystem::path& file_name, uint64_t max_size,
                             std::unique_ptr<ReadableFile>& file, std::string& reason) {
  reason.clear();
  if (file_name.empty()) return ZelFileError::kNoFileName;
  std::unique_ptr<InputFile> source;
  if (Outcome opened = OpenForRead(file_name, source); opened.error != ZelFileError::kNone) {
    reason = std::move(opened.reason);
    return opened.error;
  }
  const uint64_t size = source->Size();
  // The SIZE_MAX test matters where size_t is narrower than 64 bits: it keeps the cast in
  // ReadFileBytes from cutting the size short.
  if (size > max_size || size > SIZE_MAX) {
    reason = "the file has " + std::to_string(size) + " bytes, more than the " +
             std::to_string(max_size) + " a picture may take";
    return ZelFileError::kTooLarge;
  }
  file = std::move(source);
  return ZelFileError::kNone;
}

// Reads into a local vector and moves it to `bytes` last, so a failed read leaves the caller's
// data unchanged.
ZelFileError ReadFileBytes(const std::filesystem::path& file_name, uint64_t max_size,
                           std::vector<uint8_t>& bytes, std::string& reason) {
  std::unique_ptr<ReadableFile> source;
  if (const ZelFileError opened = OpenFileForRead(file_name, max_size, source, reason);
      opened != ZelFileError::kNone) {
    return opened;
  }
  const uint64_t size = source->Size();
  std::vector<uint8_t> read;
  try {
    read.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    reason = "not enough memory for the file's " + std::to_string(size) + " bytes";
    return ZelFileError::kTooLarge;
  }
  // An empty file needs no read and gives an empty vector. Otherwise the size measured at opening
  // must be filled completely, so a file that shrank since then fails, with no system error to
  // quote.
  if (size != 0 && !source->ReadAt(0, read.data(), read.size())) {
    reason = source->ReadError();
    if (reason.empty()) reason = "the file ended early";
    return ZelFileError::kCannotOpen;
  }
  bytes = std::move(read);
  return ZelFileError::kNone;
}

ZelFileError SaveFileBytes(const std::filesystem::path& file_name, const uint8_t* data,
                           std::size_t size, std::string& reason) {
  reason.clear();
  if (file_name.empty()) return ZelFileError::kNoFileName;
  const Payload payload{
      size, [data, size](zel::bmp::ByteSink& sink) {
        const zel::bmp::ConstPart part{data, size};
        // Zero bytes count as written without touching the sink, so `data` may be null then and
        // the save produces an empty file.
        if (size == 0 || sink.Write({&part, 1})) return zel::bmp::Result{};
        return zel::bmp::Result{ZelFileError::kCannotWrite, "not every byte could be written"};
      }};
  Outcome outcome = Save(file_name, payload);
  reason = std::move(outcome.reason);
  return outcome.error;
}

}  // namespace zel
