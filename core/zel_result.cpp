/*
 * Maps each error code to a fixed English text through a single switch, with no state kept between
 * calls.
 */
#include <zel/zel_result.h>

namespace zel {

// The result points to a string literal, so it stays valid for the whole run and the caller must
// not free it.
const char* ErrorCodeText(ErrorCode code) {
  switch (code) {
    case ErrorCode::kNone:
      return "No error";
    case ErrorCode::kNotFound:
      return "The file or its folder does not exist";
    case ErrorCode::kPermissionDenied:
      return "Access to the file was refused";
    case ErrorCode::kCannotOpen:
      return "The file cannot be opened or read";
    case ErrorCode::kUnknownFormat:
      return "The file is in no known format";
    case ErrorCode::kUnsupported:
      return "This kind of file is not supported";
    case ErrorCode::kDamaged:
      return "The file is damaged or truncated";
    case ErrorCode::kTooLarge:
      return "The image is too large";
    case ErrorCode::kOutOfMemory:
      return "There is not enough memory";
    case ErrorCode::kInvalidArgument:
      return "An argument is out of range";
    case ErrorCode::kCannotWrite:
      return "The file cannot be written";
  }
  // Reached only by a value that matches no case, such as an out-of-range integer cast to
  // ErrorCode.
  return "Unknown error";
}

}  // namespace zel
