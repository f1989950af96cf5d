/// @file
/// zel::Result: a value or the error that kept it from being made.
///
/// The modern calls (zel::Read, zel::Write, zel::Resize, zel::Rotate,
/// zel::Warp, ZelImage::Blank) return a Result instead of filling an
/// out-parameter. A caller that checks tests it like a pointer; a caller that
/// prefers exceptions calls value(), which throws zel::Exception on an error:
///
///     zel::Result<ZelImage> picture = zel::Read("in.png");
///     if (!picture) std::cerr << picture.error().Message() << "\n";
///     ZelImage image = zel::Read("in.png").value();  // throws zel::Exception
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace zel {

/// What went wrong, in the terms a caller acts on.
enum class ErrorCode : int32_t {
  kNone = 0,          ///< no error
  kNotFound,          ///< the file or its folder does not exist
  kPermissionDenied,  ///< the operating system refused access
  kCannotOpen,        ///< the file cannot be opened or read for another reason
  kUnknownFormat,     ///< the bytes or the file name extension name no format this library has
  kUnsupported,       ///< a variant of a known format this library does not handle
  kDamaged,           ///< the file contradicts itself or ends early
  kTooLarge,          ///< more pixels than ZelImage::kMaxPixels, or a file too large
  kOutOfMemory,       ///< not enough memory; nothing was changed
  kInvalidArgument,   ///< an argument out of range (a size of 0, a non-finite number)
  kCannotWrite,       ///< the file cannot be written; an existing file is left as it was
};

/// A short text for a code ("The file is damaged or truncated"); "Unknown
/// error" for a value that names no code.
///
///     if (!picture) std::cerr << zel::ErrorCodeText(picture.error().code) << "\n";
const char* ErrorCodeText(ErrorCode code);

/// An error: its code, the reason in words, and the file it concerns, if any.
struct Error {
  ErrorCode code = ErrorCode::kNone;  ///< what went wrong
  std::string reason;                 ///< why, in words (the operating system's text where there is one)
  std::string path;                   ///< the file concerned, UTF-8; empty when none

  /// "PATH: REASON", or the reason alone when there is no path.
  std::string Message() const { return path.empty() ? reason : path + ": " + reason; }
};

/// Thrown by Result::value() when the result holds an error.
class Exception : public std::runtime_error {
 public:
  /// An exception carrying `error`; what() is error.Message().
  explicit Exception(Error error) : std::runtime_error(error.Message()), error_(std::move(error)) {}
  /// The error that was thrown.
  const Error& error() const noexcept { return error_; }

 private:
  Error error_;
};

/// A value of type T or an Error, like C++23's std::expected.
template <typename T>
class [[nodiscard]] Result {
 public:
  /// A result holding `value`.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  /// A result holding `error`.
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  /// True when a value is held.
  bool has_value() const noexcept { return state_.index() == 0; }
  /// True when a value is held.
  explicit operator bool() const noexcept { return has_value(); }

  /// The value; throws zel::Exception when an error is held.
  T& value() & {
    Check();
    return std::get<0>(state_);
  }
  /// The value; throws zel::Exception when an error is held.
  const T& value() const& {
    Check();
    return std::get<0>(state_);
  }
  /// The value, moved out; throws zel::Exception when an error is held.
  T&& value() && {
    Check();
    return std::get<0>(std::move(state_));
  }
  /// The value, which must be held.
  T& operator*() & { return std::get<0>(state_); }
  /// The value, which must be held.
  const T& operator*() const& { return std::get<0>(state_); }
  /// The value, moved out; it must be held.
  T&& operator*() && { return std::get<0>(std::move(state_)); }
  /// The value's members; it must be held.
  T* operator->() { return &std::get<0>(state_); }
  /// The value's members; it must be held.
  const T* operator->() const { return &std::get<0>(state_); }

  /// The error, which must be held.
  const Error& error() const& { return std::get<1>(state_); }

 private:
  void Check() const {
    if (state_.index() != 0) throw Exception(std::get<1>(state_));
  }

  std::variant<T, Error> state_;
};

/// The outcome of a call that gives no value: success or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  /// Success.
  Result() = default;
  /// A result holding `error`.
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose

  /// True on success.
  bool has_value() const noexcept { return error_.code == ErrorCode::kNone; }
  /// True on success.
  explicit operator bool() const noexcept { return has_value(); }
  /// Throws zel::Exception when an error is held.
  void value() const {
    if (!has_value()) throw Exception(error_);
  }
  /// The error; its code is kNone on success.
  const Error& error() const& { return error_; }

 private:
  Error error_;
};

/// The result of a call that gives no value.
using Status = Result<void>;

}  // namespace zel
