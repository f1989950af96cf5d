# Shared by run.sh and test.sh: installs what is missing and builds.
# Sourced, not run.

ZEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ZEL_JOBS=${ZEL_JOBS:-$(nproc 2>/dev/null || echo 2)}

zel_log() { printf '\n==> %s\n' "$*"; }

# Debian packages the program and its tests need. The benchmarks' extras
# (libbenchmark-dev, libopencv-dev) are optional and not installed here.
ZEL_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # bayer2rgb, for cameras that send Bayer mosaics.
  gstreamer1.0-plugins-bad
  # The GStreamer element for GigE Vision and USB3 Vision cameras.
  libaravis-0.8-0
  # Liberation Sans stands in for the UI font; its Narrow face fits the widest
  # button caption at the designed size.
  fonts-liberation
  # Zel::Formats: PNG, TIFF and JPEG through libpng, libtiff and libjpeg-turbo.
  libpng-dev libtiff-dev libturbojpeg0-dev
)
# The Python package, its tests and its benchmark's peers: Debian's Python with
# pybind11, NumPy, pytest, setuptools and pip, OpenCV's and Pillow's modules.
ZEL_PYTHON_PACKAGES=(python3-dev python3-pybind11 pybind11-dev python3-numpy python3-pytest
  python3-setuptools python3-pip python3-wheel python3-venv python3-opencv python3-pil)
# The core's tests: GoogleTest, installed and as sources that a cross build compiles;
# zlib for the formats tests' damaged files and Pillow for the files they read.
ZEL_CORE_TEST_PACKAGES=(libgtest-dev googletest zlib1g-dev python3-pil)
# What scripts/cross.sh needs: the MinGW-w64 (posix threads) and 64-bit ARM
# cross compilers, Wine and qemu-user to run their programs.
ZEL_CROSS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 wine g++-aarch64-linux-gnu qemu-user
  googletest)
# What the tests on real cameras in software need besides: Aravis' fake GigE
# Vision camera and the RTSP server library.
ZEL_CAMERA_TEST_PACKAGES=(aravis-tools libgstrtspserver-1.0-dev)
# What the checks of the installed SDK use: the API reference, the desktop
# entry's validator, the Debian package tools (dpkg-shlibdeps, objdump,
# lintian, whose view is shown but does not gate) and file.
ZEL_SDK_PACKAGES=(doxygen desktop-file-utils dpkg-dev binutils file lintian)

# Installs the given Debian packages that are missing, with sudo only when not root.
zel_install() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  zel_log "Installing ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends \
    "${missing[@]}"
}

# zel_build DIR [CMAKE_ARGS...]: configures (once) and builds into build/DIR.
zel_build() {
  local dir="$ZEL_ROOT/build/$1"
  shift
  zel_log "Building in ${dir#"$ZEL_ROOT"/}"
  cmake -S "$ZEL_ROOT" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" --parallel "$ZEL_JOBS"
}
