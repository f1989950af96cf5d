// zel._zel: the imaging core for Python, with pictures as NumPy arrays.
//
// Arrays are uint8, (H, W) gray or (H, W, 3) colour in R, G, B order. The core
// stores B, G, R; its transforms treat channels one by one, so they read an
// R, G, B array in place and give R, G, B back. Only reading and writing files
// swap the channels. Every call releases the GIL while the core works.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <zel/zel_file_access.h>
#include <zel/zel_image.h>
#include <zel/zel_image_view.h>
#include <zel/zel_result.h>
#include <zel/zel_transform.h>
#include <zel/zel_video.h>

#ifdef ZEL_PYTHON_FORMATS
#include <zel/zel_formats.h>
#endif

namespace py = pybind11;

namespace {

#ifndef ZEL_PYTHON_FORMATS
// An SDK without its formats component (built where their libraries were
// missing) reads and writes BMP alone.
namespace fallback {
// Has the same name and fields as the options the module's write function fills in, so that
// function compiles unchanged in both builds. BMP output uses none of the three values.
struct WriteOptions {
  int32_t jpeg_quality = 95;
  int32_t png_compression = 6;
  bool tiff_deflate = false;
};

zel::Result<ZelImage> Read(const std::filesystem::path& path) { return zel::ReadBmp(path); }

// The extension is judged before WriteBmp is called, so a refused name such as "photo.png" leaves
// the disk untouched. The options parameter is unnamed because nothing here reads it.
zel::Status Write(const std::filesystem::path& path, const ZelImage& image, const WriteOptions&) {
  std::string extension = path.extension().string();
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes. "OUT.BMP" gives ".bmp" and is accepted.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension != ".bmp" && extension != ".dib") {
    return zel::Error{zel::ErrorCode::kUnknownFormat, "this SDK writes BMP files only (.bmp, .dib)",
                      path.string()};
  }
  return zel::WriteBmp(path, image);
}
}  // namespace fallback
namespace formats = fallback;
#else
namespace formats = zel;
#endif

// Raises the zel.Error subclass for `error` (zel._errors._make_error picks it).
// The path comes back as Python's own file calls give it, undecodable bytes
// escaped; the reason with any invalid UTF-8 replaced.
[[noreturn]] void Raise(const zel::Error& error, int32_t device_code = 0) {
  // Turns a null result from the C API, which means a Python exception is already set, into a C++
  // throw. Otherwise it takes over the new reference, so the string is released when the object
  // goes out of scope.
  const auto steal = [](PyObject* object) {
    if (object == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(object);
  };
  const py::object path = steal(PyUnicode_DecodeFSDefaultAndSize(
      error.path.data(), static_cast<py::ssize_t>(error.path.size())));
  const py::object reason = steal(PyUnicode_DecodeUTF8(
      error.reason.data(), static_cast<py::ssize_t>(error.reason.size()), "replace"));
  const py::object make_error = py::module_::import("zel._errors").attr("_make_error");
  const py::object exception =
      make_error(static_cast<int32_t>(error.code), reason, path, device_code);
  // PyErr_SetObject takes its own reference to the exception, and error_already_set then picks up
  // the pending error for pybind11 to hand to Python. All of this touches Python objects, so
  // callers must hold the GIL.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

// A write the system refused (a read-only file, a folder the user may not
// write) as PermissionError, as Python's own file calls report it; the core
// reports it as kCannotWrite, having told a missing folder (kNotFound) apart.
zel::Error Classified(zel::Error error, const std::filesystem::path& path, bool writing) {
  // Errors from reading, and write errors other than kCannotWrite, pass through unchanged. No file
  // system call is made for them.
  if (!writing || error.code != zel::ErrorCode::kCannotWrite) return error;
  std::error_code status_error;
  // A bare name such as "out.bmp" has no parent path, so the current folder stands in for it.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  // The overload with an error code does not throw. If the lookup itself fails, the result is
  // false and the folder is judged instead of the file.
  const bool exists = std::filesystem::exists(path, status_error);
  const std::filesystem::path judged = exists ? path : folder;
  // AT_EACCESS asks with the effective user id, the one that file opens are checked against,
  // instead of the real one. errno is read right after the failed call, before anything else can
  // overwrite it. Other causes, such as a read-only file system (EROFS), keep kCannotWrite.
  if (::faccessat(AT_FDCWD, judged.c_str(), W_OK, AT_EACCESS) != 0 &&
      (errno == EACCES || errno == EPERM)) {
    error.code = zel::ErrorCode::kPermissionDenied;
  }
  return error;
}

// Gives the value out of a result or raises its error as a Python exception. Because Raise builds
// Python objects, this belongs after the GIL has been taken back, as Transform and read do it.
template <typename T>
T Take(zel::Result<T>&& result) {
  if (!result) Raise(result.error());
  return std::move(*result);
}

void Check(const zel::Status& status) {
  if (!status) Raise(status.error());
}

// Swaps the first and third byte of every pixel of a colour picture in place.
void SwapRedBlue(ZelImage& image) {
  if (image.Channels() != 3) return;
  for (int32_t y = 0; y < image.Height(); ++y) {
    // The pointer is fetched afresh for each row, since the stride can be larger than the row's
    // pixels.
    uint8_t* p = image.Row(y);
    for (int32_t x = 0; x < image.Width(); ++x, p += 3) std::swap(p[0], p[2]);
  }
}

// A new array that owns `image`'s pixels: the picture moves into a capsule that
// is the array's base, so the array outlives nothing it points into. Made
// through NumPy's own calls: this runs once a call, for the smallest pictures too.
py::array ToArray(ZelImage&& image) {
  auto owned = std::make_unique<ZelImage>(std::move(image));
  const ZelImage& picture = *owned;
  // Only the first ndim entries count: a gray picture uses {height, width} and {stride, 1} and
  // leaves the third ones unread. A colour picture 640 wide and 480 high gives shape {480, 640, 3}
  // and strides {Stride(), 3, 1}.
  Py_intptr_t shape[3] = {picture.Height(), picture.Width(), 3};
  Py_intptr_t strides[3] = {picture.Stride(), picture.Channels(), 1};
  void* data = owned->Data();
  const int ndim = picture.Channels() == 3 ? 3 : 2;
  // The unique_ptr lets go only after the capsule exists. If making the capsule throws, the
  // unique_ptr still frees the picture; from then on the capsule's destructor does, so exactly one
  // owner is in charge at each step.
  py::capsule base(owned.get(), [](void* p) { delete static_cast<ZelImage*>(p); });
  owned.release();
  auto& api = py::detail::npy_api::get();
  using Api = py::detail::npy_api;
  // NumPy takes over the reference to the type descriptor and does not own `data`, as memory is
  // passed in. If this fails, `base` still holds the capsule and frees the picture on the way out.
  auto array = py::reinterpret_steal<py::array>(api.PyArray_NewFromDescr_(
      api.PyArray_Type_, api.PyArray_DescrFromType_(Api::NPY_UBYTE_), ndim, shape, strides, data,
      Api::NPY_ARRAY_C_CONTIGUOUS_ | Api::NPY_ARRAY_ALIGNED_ | Api::NPY_ARRAY_WRITEABLE_, nullptr));
  if (!array) throw py::error_already_set();
  // The array takes the capsule's reference, also when this fails.
  if (api.PyArray_SetBaseObject_(array.ptr(), base.release().ptr()) != 0) {
    throw py::error_already_set();
  }
  return array;
}

// A picture argument: the array itself when the core can read it in place
// (pixels of a row next to each other, rows any distance apart, either way),
// otherwise a C-contiguous copy made once.
class Picture {
 public:
  explicit Picture(const py::handle& object) {
    array_ = py::reinterpret_borrow<py::object>(object);
    // Lists and other non-arrays are converted to uint8 here. An existing array is not converted:
    // one of floats, bool or int8 is refused by the type check below, so that values are not
    // changed silently.
    if (!py::isinstance<py::array>(array_)) {
      array_ = py::module_::import("numpy").attr("asarray")(object, "uint8");
    }
    py::array a = array_.cast<py::array>();
    if (a.dtype().kind() != 'u' || a.itemsize() != 1) {
      throw py::type_error("zel: a picture is an array of uint8, not " +
                           py::str(a.dtype()).cast<std::string>());
    }
    // A (H, W, 1) array counts as gray. The arrays ToArray makes for gray pictures have two
    // dimensions, so such an input comes back from a transform as (H, W).
    const bool gray = a.ndim() == 2 || (a.ndim() == 3 && a.shape(2) == 1);
    const bool colour = a.ndim() == 3 && a.shape(2) == 3;
    if (!gray && !colour) {
      throw py::value_error("zel: a picture has shape (H, W), (H, W, 1) or (H, W, 3), not " +
                            py::str(object.attr("shape")).cast<std::string>());
    }
    if (a.shape(0) <= 0 || a.shape(1) <= 0) throw py::value_error("zel: the picture is empty");
    // The view stores its width and height as int32_t, so larger shapes must be refused before the
    // casts below.
    if (a.shape(0) > INT32_MAX || a.shape(1) > INT32_MAX) {
      throw py::value_error("zel: the picture is too large");
    }
    const int32_t channels = colour ? 3 : 1;
    // The flipped rows of image[::-1] and a crop such as image[10:20, 30:50] pass and are read
    // where they lie. image[:, ::2] (column stride doubled), image[..., ::-1] (channel stride -1)
    // and the transpose of a contiguous gray picture wider than one pixel fail and are copied.
    const bool in_place = a.strides(1) == channels && (a.ndim() == 2 || a.strides(2) == 1) &&
                          RowsApart(a.strides(0), a.shape(0), int64_t{a.shape(1)} * channels);
    if (!in_place) {
      a = py::module_::import("numpy").attr("ascontiguousarray")(a).cast<py::array>();
      copied_ = true;
    }
    // Keeps a reference to the array whose memory view_ points into, be it the caller's or the
    // fresh copy. Without it a copy would be freed at the end of this constructor and the view
    // would dangle.
    array_ = a;
    view_ = zel::ImageView{static_cast<const uint8_t*>(a.data()), a.strides(0),
                           static_cast<int32_t>(a.shape(1)), static_cast<int32_t>(a.shape(0)),
                           channels};
  }

  const zel::ImageView& View() const { return view_; }
  bool Copied() const { return copied_; }

  // A ZelImage copy of the pixels in the core's B, G, R order. Touches no
  // Python object, so it runs with the GIL released.
  zel::Result<ZelImage> ToImage() const {
    // Rows are copied one at a time because the two strides can differ, and the source's is
    // negative for a picture flipped top to bottom. A failed allocation comes back as the result's
    // error, for the caller to raise once it holds the GIL.
    zel::Result<ZelImage> image = ZelImage::Blank(
        view_.width, view_.height, view_.channels == 3 ? ZelImage::kColor : ZelImage::kGray);
    if (!image) return image;
    for (int32_t y = 0; y < view_.height; ++y) {
      std::memcpy(image->Row(y), view_.Row(y), static_cast<std::size_t>(view_.RowBytes()));
    }
    SwapRedBlue(*image);
    return image;
  }

 private:
  // Rows that do not overlap: one row alone, or rows at least a row's bytes apart.
  static bool RowsApart(py::ssize_t stride, py::ssize_t rows, int64_t row_bytes) {
    // With a single row the stride is not used to reach another one, so its value does not matter.
    if (rows == 1) return true;
    const int64_t distance = stride < 0 ? -int64_t{stride} : int64_t{stride};
    // For a colour row of 100 pixels, row_bytes is 300: a stride of 1920 or -1920 passes, 200 does
    // not. A stride of 0, as numpy.broadcast_to gives for a repeated row, also fails and leads to
    // a copy.
    return distance >= row_bytes;
  }

  // Owns the pixels view_ refers to. Releasing it changes a Python reference count, so a Picture
  // must be destroyed with the GIL held.
  py::object array_;
  zel::ImageView view_;
  bool copied_ = false;
};

// Accepts the enum or one of three lower-case names; the comparison is exact, so "Linear" is
// refused. It reads Python objects, so it runs before Transform releases the GIL.
zel::Interpolation ToInterpolation(const py::object& value) {
  if (py::isinstance<py::str>(value)) {
    const std::string name = value.cast<std::string>();
    if (name == "linear") return zel::Interpolation::kLinear;
    if (name == "area") return zel::Interpolation::kArea;
    if (name == "nearest") return zel::Interpolation::kNearest;
    throw py::value_error("zel: interpolation is 'linear', 'area' or 'nearest', not '" + name +
                          "'");
  }
  return value.cast<zel::Interpolation>();
}

std::pair<double, double> ToPair(const py::object& value, const char* what) {
  // A tuple of two numbers, the common case, without the general sequence calls.
  if (PyTuple_Check(value.ptr()) && PyTuple_GET_SIZE(value.ptr()) == 2) {
    // PyFloat_AsDouble reports failure by returning -1.0 with an exception set. As -1.0 is also an
    // ordinary amount, the test below looks at the exception and not at the value.
    const double x = PyFloat_AsDouble(PyTuple_GET_ITEM(value.ptr(), 0));
    const double y = PyFloat_AsDouble(PyTuple_GET_ITEM(value.ptr(), 1));
    if (!PyErr_Occurred()) return {x, y};
    // The pending exception has to be cleared before other Python calls are made. The general path
    // below then tries the same pair again and reports the failure itself.
    PyErr_Clear();
  }
  const py::sequence items = py::reinterpret_borrow<py::sequence>(value);
  // The borrow above does no type check, so it is harmless for a non-sequence. The isinstance test
  // comes first so that len is not asked of an object without a length.
  if (!py::isinstance<py::sequence>(value) || py::len(items) != 2) {
    throw py::type_error(std::string("zel: ") + what + " is a pair (x, y)");
  }
  return {items[0].cast<double>(), items[1].cast<double>()};
}

// Checks the shape alone. Whether the map can be inverted is left to zel::Warp, whose error Take
// raises.
zel::Affine ToAffine(const py::object& value) {
  py::array_t<double, py::array::c_style | py::array::forcecast> m =
      py::module_::import("numpy").attr("asarray")(value, "float64");
  if (m.ndim() != 2 || m.shape(0) != 2 || m.shape(1) != 3) {
    throw py::value_error("zel: the map is a 2 x 3 matrix [[xx, xy, x0], [yx, yy, y0]]");
  }
  // The matrix is read row by row. With [[1, 0.2, 0], [0, 1, 0]], source point (10, 5) lands on
  // (10 + 0.2 * 5, 5) = (11, 5).
  return zel::Affine{m.at(0, 0), m.at(0, 1), m.at(0, 2), m.at(1, 0), m.at(1, 1), m.at(1, 2)};
}

// Takes the wide Python size type so that 0, negative numbers and values above INT32_MAX arrive
// intact and get a message naming the argument, instead of being cut down by the cast.
int32_t ToSize(py::ssize_t value, const char* what) {
  if (value <= 0 || value > INT32_MAX) {
    throw py::value_error(std::string("zel: ") + what + " must be from 1 to 2147483647");
  }
  return static_cast<int32_t>(value);
}

// Runs a transform on a picture argument with the GIL released.
template <typename Call>
py::array Transform(const py::object& image, Call&& call) {
  // Lives on this stack frame until the result is converted, which keeps the pixels alive while
  // other Python threads run. It is built before the GIL is released because it inspects Python
  // objects.
  const Picture picture(image);
  std::optional<zel::Result<ZelImage>> result;
  {
    py::gil_scoped_release release;
    // `call` runs without the GIL, so it must use plain C++ values only. The callers convert
    // sizes, points and matrices beforehand and capture them by reference, which holds because the
    // call ends before Transform returns.
    result.emplace(call(picture.View()));
  }
  return ToArray(Take(std::move(*result)));
}

// The error a ZelVideo code stands for, in the terms of zel.Error.
zel::ErrorCode VideoErrorCode(int32_t code) {
  switch (code) {
    case static_cast<int32_t>(ZelVideoConfigError::kFileNotFound):
    case static_cast<int32_t>(ZelVideoError::kDeviceMissing):
      return zel::ErrorCode::kNotFound;
    case static_cast<int32_t>(ZelVideoConfigError::kFileUnreadable):
    case static_cast<int32_t>(ZelVideoError::kDeviceAccess):
    case static_cast<int32_t>(ZelVideoError::kDeviceBusy):
      return zel::ErrorCode::kCannotOpen;
    case static_cast<int32_t>(ZelVideoConfigError::kFileTooLarge):
      return zel::ErrorCode::kTooLarge;
    default:
      // Codes below 100 concern the configuration file and those from 100 up the device, the same
      // split RaiseVideo uses. Codes without a case of their own therefore become kDamaged or
      // kCannotOpen.
      return code < 100 ? zel::ErrorCode::kDamaged : zel::ErrorCode::kCannotOpen;
  }
}

// zel.Camera: a ZelVideo opened on a configuration file.
class Camera {
 public:
  explicit Camera(std::filesystem::path config) : config_(std::move(config)) {
    video_.SetConfigFile(config_);
    {
      // Opening can wait for the device, so other Python threads run meanwhile. No lock is needed,
      // since no other thread can hold this camera before its constructor has finished.
      py::gil_scoped_release release;
      video_.Open();
    }
    open_ = video_.IsOpen();
    // Throws when opening left an error code, so Python gets the exception and no Camera object.
    CheckVideo();
  }

  // Threads that share a camera take turns: the lock is taken once the GIL is
  // released, so a thread waiting for it never holds the GIL.
  py::array Grab() {
    ZelImage image = ZelImage::Empty();
    int32_t code = 0;
    std::string reason;
    {
      py::gil_scoped_release release;
      // Declared after the GIL release, the lock is destroyed before it: the mutex is freed first
      // and the GIL taken back second. The opposite order could deadlock, with this thread waiting
      // for the GIL while holding the mutex.
      const std::lock_guard<std::mutex> lock(mutex_);
      video_.PrepareImage(image);
      video_.Capture(image);
      // The code and its text are copied while the lock is still held, so they belong to this
      // capture and not to one that another thread starts next.
      video_.GetLastError(code);
      reason = video_.LastErrorDetail();
    }
    if (code != 0) RaiseVideo(code, reason);
    return ToArray(std::move(image));
  }

  // Takes the same lock as Grab, so closing waits for a capture in progress to end. It releases
  // the GIL first, for the same reason as there.
  void Close() {
    py::gil_scoped_release release;
    const std::lock_guard<std::mutex> lock(mutex_);
    video_.Close();
    open_ = false;
  }

  // Answers from the atomic flag, so asking `closed` does not wait for a running grab. The flag
  // changes only in the constructor and in Close; a failed grab leaves it as it is.
  bool IsOpen() const { return open_; }
  const std::filesystem::path& Config() const { return config_; }

 private:
  void CheckVideo() {
    int32_t code = 0;
    video_.GetLastError(code);
    if (code != 0) RaiseVideo(code, video_.LastErrorDetail());
  }

  // Both numbers reach Python: the general code from VideoErrorCode and the original one as
  // device_code. When the component gives no detail, the standard text for the code serves as the
  // reason.
  [[noreturn]] void RaiseVideo(int32_t code, std::string reason) const {
    if (reason.empty()) reason = ZelVideo::ErrorText(code);
    // A fault of the configuration file names the file; a device's does not.
    const bool config_fault = code < 100;
    const std::string path = config_fault ? config_.string() : std::string();
    Raise(zel::Error{VideoErrorCode(code), reason, path}, code);
  }

  std::filesystem::path config_;
  // Guards video_ in Grab and Close. The constructor goes without it, as the object is not shared
  // yet.
  std::mutex mutex_;
  std::atomic<bool> open_{false};  // read without the lock, by `closed`
  ZelVideo video_;
};

}  // namespace

PYBIND11_MODULE(_zel, m) {
  m.doc() = "The Zel imaging core: pictures as NumPy uint8 arrays, (H, W) or (H, W, 3) R, G, B.";
  // Each docstring starts with the call as a Python user writes it.
  py::options options;
  // The setting lasts as long as `options` lives, here to the end of the module's initialisation,
  // so it covers every function defined below.
  options.disable_function_signatures();

  // The enum must be registered before resize and warp are defined: pybind11 converts their
  // default argument, kLinear, to a Python object at definition time and fails for an unknown
  // type.
  py::enum_<zel::Interpolation>(m, "Interpolation",
                                "How a destination pixel is made from the source.")
      .value("LINEAR", zel::Interpolation::kLinear,
             "Bilinear where the picture grows; where it shrinks, the mean over a box of "
             "1/factor pixels an axis (12-bit fixed point).")
      .value("AREA", zel::Interpolation::kArea,
             "The exact mean over each destination pixel's footprint; bilinear where the "
             "picture grows.")
      .value("NEAREST", zel::Interpolation::kNearest,
             "The source pixel whose square holds the position.");

  m.def(
      "read",
      [](const std::filesystem::path& path) {
        std::optional<zel::Result<ZelImage>> result;
        {
          py::gil_scoped_release release;
          result.emplace(formats::Read(path));
          if (*result) {
            // The swap belongs to the work done without the GIL; the picture is still a plain C++
            // object here.
            SwapRedBlue(**result);
          } else {
            // Classified takes the error by value and returns a new one, so the replacement is
            // complete before emplace destroys the result it was read from.
            result.emplace(Classified(result->error(), path, false));
          }
        }
        return ToArray(Take(std::move(*result)));
      },
      py::arg("path"),
      R"(read(path) -> numpy.ndarray

Reads a BMP, PNG, TIFF or JPEG file, told by its bytes, not its name.

Returns a new uint8 array: (H, W) for gray, (H, W, 3) in R, G, B order for
colour (cv2.imread gives B, G, R: use image[..., ::-1] to go between them).
16-bit gray is scaled to 8 bits.

Raises zel.FileNotFoundError (a FileNotFoundError) when the file is missing,
zel.PermissionError when access is refused, and zel.Error otherwise (a
damaged file, an unknown format), each with code, reason and path.

    >>> image = zel.read("photo.png")
    >>> image.shape, image.dtype
    ((480, 640, 3), dtype('uint8'))
)");

  m.def(
      "write",
      [](const std::filesystem::path& path, const py::object& image, int32_t jpeg_quality,
         int32_t png_compression, bool tiff_deflate) {
        // Checks the array and fixes its layout while the GIL is held. ToImage then needs only the
        // view, so the copy, the channel swap and the encoding all run with the GIL released.
        const Picture picture(image);
        formats::WriteOptions options;
        options.jpeg_quality = jpeg_quality;
        options.png_compression = png_compression;
        options.tiff_deflate = tiff_deflate;
        std::optional<zel::Status> status;
        {
          py::gil_scoped_release release;
          const zel::Result<ZelImage> bgr = picture.ToImage();
          // If the copy could not be made, its error becomes the status and no write is attempted.
          status.emplace(bgr ? formats::Write(path, *bgr, options) : zel::Status(bgr.error()));
          if (!*status) status.emplace(Classified(status->error(), path, true));
        }
        Check(*status);
      },
      py::arg("path"), py::arg("image"), py::kw_only(), py::arg("jpeg_quality") = 95,
      py::arg("png_compression") = 6, py::arg("tiff_deflate") = false,
      R"(write(path, image, *, jpeg_quality=95, png_compression=6, tiff_deflate=False) -> None

Writes a uint8 array, (H, W) gray or (H, W, 3) R, G, B, in the format the
file name's extension names: .bmp, .png, .tif/.tiff, .jpg/.jpeg. An unknown
extension is refused (zel.Error, code UNKNOWN_FORMAT) and nothing is written.
An existing file is replaced atomically or left as it was.

jpeg_quality: 1 to 100; png_compression: the zlib level, 0 to 9;
tiff_deflate: Deflate compression instead of none.

    >>> zel.write("out.png", image)
)");

  m.def(
      "resize",
      [](const py::object& image, py::ssize_t width, py::ssize_t height,
         const py::object& interpolation) {
        // Sizes and interpolation are checked before the picture, so a call with several bad
        // arguments reports the width first.
        const int32_t w = ToSize(width, "width");
        const int32_t h = ToSize(height, "height");
        const zel::Interpolation how = ToInterpolation(interpolation);
        return Transform(image, [&](zel::ImageView v) { return zel::Resize(v, w, h, how); });
      },
      py::arg("image"), py::arg("width"), py::arg("height"),
      py::arg("interpolation") = zel::Interpolation::kLinear,
      R"(resize(image, width, height, interpolation=Interpolation.LINEAR) -> numpy.ndarray

The picture scaled to width x height pixels, each destination pixel covering
its share of the whole source (the aspect ratio may change).

interpolation: zel.Interpolation.LINEAR (or "linear"): bilinear when growing,
the mean over a box of 1/factor pixels when shrinking; AREA ("area"): the
exact mean over each pixel's footprint; NEAREST ("nearest").

The same bytes as zel::Resize in C++. Like cv2.resize(image, (width, height)).

    >>> half = zel.resize(image, image.shape[1] // 2, image.shape[0] // 2, "area")
)");

  m.def(
      "rotate",
      [](const py::object& image, double angle, std::optional<py::ssize_t> width,
         std::optional<py::ssize_t> height) {
        if (width.has_value() != height.has_value()) {
          throw py::value_error("zel: rotate takes both width and height, or neither");
        }
        // The check above makes one test enough: with a width present, the height is present too
        // and can be read below.
        if (!width) {
          return Transform(image, [&](zel::ImageView v) { return zel::Rotate(v, angle); });
        }
        const int32_t w = ToSize(*width, "width");
        const int32_t h = ToSize(*height, "height");
        return Transform(image, [&](zel::ImageView v) { return zel::Rotate(v, angle, w, h); });
      },
      py::arg("image"), py::arg("angle"), py::arg("width") = py::none(),
      py::arg("height") = py::none(),
      R"(rotate(image, angle, width=None, height=None) -> numpy.ndarray

The picture turned by `angle` degrees counter-clockwise on the screen about
its centre ((W - 1) / 2, (H - 1) / 2), bilinearly. Without a size the result
has the source's size; with width and height, the source's centre lands on
the result's centre (a size that holds the whole turned picture crops
nothing). Pixels from outside the source are 0. Multiples of 90 degrees are
exact: rotate(image, 90, H, W) equals numpy.rot90(image).

The same bytes as zel::Rotate in C++.

    >>> turned = zel.rotate(image, 30)
)");

  m.def(
      "warp",
      [](const py::object& image, const py::object& matrix, py::ssize_t width, py::ssize_t height,
         const py::object& interpolation) {
        const zel::Affine map = ToAffine(matrix);
        const int32_t w = ToSize(width, "width");
        const int32_t h = ToSize(height, "height");
        const zel::Interpolation how = ToInterpolation(interpolation);
        // The output size is independent of the source's: shearing by 0.2 over 480 rows moves the
        // last row by 0.2 * 479 = 95.8 pixels, so 100 extra columns hold the whole result.
        return Transform(image, [&](zel::ImageView v) { return zel::Warp(v, map, w, h, how); });
      },
      py::arg("image"), py::arg("matrix"), py::arg("width"), py::arg("height"),
      py::arg("interpolation") = zel::Interpolation::kLinear,
      R"(warp(image, matrix, width, height, interpolation=Interpolation.LINEAR) -> numpy.ndarray

The picture mapped through the forward 2 x 3 matrix [[xx, xy, x0], [yx, yy, y0]]
(source (x, y) lands on (xx x + xy y + x0, yx x + yy y + y0), the convention of
cv2.warpAffine without WARP_INVERSE_MAP) into width x height pixels. Pixel
(0, 0) is the centre of the top-left pixel; pixels from outside are 0. A map
that cannot be inverted raises zel.Error (code INVALID_ARGUMENT, a ValueError).
Maps that only scale and shift use `interpolation`; others are bilinear.

The same bytes as zel::Warp in C++.

    >>> sheared = zel.warp(image, [[1, 0.2, 0], [0, 1, 0]], w + 100, h)
)");

  m.def(
      "zoom",
      [](const py::object& image, double factor_x, double factor_y, const py::object& centre) {
        const auto [cx, cy] = ToPair(centre, "centre");
        // The pair is copied into a named point because a lambda cannot capture structured
        // bindings before C++20. To double about (100, 50), pass centre (-100, -50): destination
        // (100, 50) then shows source ((100 + 100) / 2, (50 + 50) / 2), the same point.
        const ZelPoint at{cx, cy};
        return Transform(image,
                         [&](zel::ImageView v) { return zel::Zoom(v, factor_x, factor_y, at); });
      },
      py::arg("image"), py::arg("factor_x"), py::arg("factor_y"), py::arg("centre"),
      R"(zoom(image, factor_x, factor_y, centre) -> numpy.ndarray

ZelAffine::Zoom into a new picture of the source's size: destination pixel
(x, y) shows the source at ((x - cx) / factor_x, (y - cy) / factor_y), so
centre (cx, cy) is where the source's origin lands (to zoom by f about a point
C, pass C - f C). Pixels the source does not reach are 0. Reductions average
a box of 1/factor pixels an axis.

The same bytes as zel::Zoom in C++.

    >>> twice = zel.zoom(image, 2, 2, (0, 0))       # the top-left quarter, enlarged
)");

  m.def(
      "shift",
      [](const py::object& image, const py::object& amount) {
        const auto [x, y] = ToPair(amount, "amount");
        // The amount is added to the destination position. With (10, -5), destination (0, 5) shows
        // source (10, 0), while destination (0, 0) would need row -5 and becomes 0.
        const ZelVector by{x, y};
        return Transform(image, [&](zel::ImageView v) { return zel::Shift(v, by); });
      },
      py::arg("image"), py::arg("amount"),
      R"(shift(image, amount) -> numpy.ndarray

ZelAffine::Shift into a new picture of the source's size: pixel (x, y) shows
the source's (x + ax, y + ay) for amount (ax, ay), bilinearly for fractions,
0 outside. The picture moves by -amount.

The same bytes as zel::Shift in C++.

    >>> moved = zel.shift(image, (10, -5))   # shows the source 10 right, 5 up
)");

  // Leaving a `with` block calls Close and returns None, so an exception raised inside the block
  // carries on to the caller. __enter__ gives back the same Python object, since pybind11 finds
  // the instance already registered for that address.
  py::class_<Camera>(m, "Camera", R"(Camera(config_path)

A capture device described by a video configuration file (.ini, as the
program's; see share/zelsample/video/test_pattern.ini). Opening waits until
the device delivers frames; use it as a context manager so it is closed:

    >>> with zel.Camera("test_pattern.ini") as camera:
    ...     frame = camera.grab()      # (H, W) uint8, 8-bit gray

A missing configuration file raises zel.FileNotFoundError; a device that
cannot be opened or gives no frame in time raises zel.Error (code names the
cause, device_code the capture component's own code).
)")
      .def(py::init<std::filesystem::path>(), py::arg("config_path"),
           "__init__(config_path)\n\nReads the configuration file and opens its device.")
      .def("grab", &Camera::Grab,
           R"(grab() -> numpy.ndarray

The newest frame as a new (H, W) uint8 array (8-bit gray at the camera's
size), waiting at most the configuration's time-out for one.)")
      .def("close", &Camera::Close,
           "close() -> None\n\nStops and releases the device; harmless when closed.")
      .def_property_readonly(
          "closed", [](const Camera& c) { return !c.IsOpen(); }, "True once the device is closed.")
      .def_property_readonly("config_path", &Camera::Config,
                             "The configuration file the camera was opened from.")
      .def(
          "__enter__", [](Camera& c) -> Camera& { return c; }, "__enter__() -> Camera")
      .def(
          "__exit__",
          [](Camera& c, const py::object&, const py::object&, const py::object&) { c.Close(); },
          "__exit__(*exception) -> None\n\nCloses the device.");

  // Runs the same constructor as the transforms, so it reports their actual choice and raises the
  // same errors for an unfit array. For a (480, 640) uint8 array, image[::-1] gives True and
  // image[:, ::-1] gives False.
  m.def(
      "_in_place", [](const py::object& image) { return !Picture(image).Copied(); },
      py::arg("image"),
      "_in_place(image) -> bool\n\nTrue when the core reads `image` without a copy (tests).");
}
