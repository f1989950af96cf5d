#!/usr/bin/env bash
# Checks the SDK and the program as installed from a build folder:
#   scripts/check_install.sh BUILD_DIR
# installs into a temporary prefix, builds the examples against it with CMake
# and the first with pkg-config and runs them (scripts/run_examples.sh), uses
# the Capture and Widgets components from a program of its own, and validates
# the desktop entry. scripts/check_packages.sh checks the Debian packages.
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/common.sh"

build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "check_install: $*" >&2; exit 1; }

zel_log "Installing ${build#"$ZEL_ROOT"/} into a temporary prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
libdir=$(dirname "$(find "$prefix" -name zel-core.pc -path '*/pkgconfig/*' -print -quit)")
libdir=${libdir%/pkgconfig}
[ -x "$prefix/bin/ZelSample" ] || fail "ZelSample is not installed"
if compgen -G "$libdir/libzel_core.so*" >/dev/null; then
  # A shared core: the soname carries the major version, the file the whole one.
  soname=$(objdump -p "$libdir/libzel_core.so" | awk '/SONAME/ { print $2 }')
  [ "$soname" = libzel_core.so.1 ] || fail "libzel_core.so has soname '$soname'"
  [ -f "$libdir/libzel_core.so.1.0.0" ] || fail "libzel_core.so.1.0.0 is missing"
  if LD_LIBRARY_PATH='' ldd "$prefix/bin/ZelSample" | grep 'not found'; then
    fail "the installed ZelSample does not find its libraries"
  fi
fi

# A 16 x 8 24-bit BMP with a horizontal ramp, written byte by byte.
byte() { printf '%b' "\\x$(printf %02x "$1")"; }
le32() { byte $(($1 & 255)); byte $((($1 >> 8) & 255)); byte $((($1 >> 16) & 255)); byte $(($1 >> 24)); }
picture=$work/ramp.bmp
{
  printf 'BM'; le32 438; le32 0; le32 54
  le32 40; le32 16; le32 8; printf '\x01\x00\x18\x00'; le32 0; le32 384; le32 2835; le32 2835
  le32 0; le32 0
  for _ in 1 2 3 4 5 6 7 8; do
    for x in $(seq 0 15); do
      byte $((x * 16)); byte $((x * 16)); byte $((x * 16))
    done
  done
} >"$picture"

# run_example TOOL: the tool transforms the picture into a BMP that loads again,
# and refuses bad arguments and files with a non-zero exit.
run_example() {
  local tool=$1 out=$work/out.bmp
  rm -f "$out"
  "$tool" "$picture" "$out" zoom 2 shift 3 -1 rotate 30 zoom 0.5 0.75
  file "$out" | grep -q 'PC bitmap.* 16 x 8 x 24' || fail "$tool wrote $(file "$out")"
  "$tool" "$out" "$work/again.bmp" || fail "$tool cannot read its own output"
  local bad
  for bad in "" "$picture" "$picture $out spin 1" "$picture $out zoom 0" "$picture $out shift 1" \
    "$picture $out rotate nan" "$work/missing.bmp $out" "$work/ramp.bmp $work/no/such/dir.bmp" \
    "$install_log $out"; do
    # shellcheck disable=SC2086 # the cases are word lists
    if "$tool" $bad 2>/dev/null; then fail "$tool accepted: $bad"; fi
  done
}
install_log=$work/install.log

zel_log "Checking the installed headers"
# The SDK's surface: what a user of the components includes, nothing of their
# plumbing (the engine's raw entry, the thread pool, the widgets' geometry, the
# program's own window helpers). A new public header is added here on purpose.
expected="zel_affine.h zel_bmp_codec.h zel_capture_source.h zel_display_ex.h zel_file_access.h
zel_formats.h zel_geometry.h zel_image.h zel_image_view.h zel_result.h zel_roi.h zel_transform.h
zel_video.h zel_video_config.h zel_view_resample.h"
installed=$(cd "$prefix/include/zel" && ls | sort | tr '\n' ' ')
wanted=$(tr ' ' '\n' <<<"$expected" | grep . | sort | tr '\n' ' ')
[ "$installed" = "$wanted" ] || fail "installed headers: $installed; expected: $wanted"

# The headers ask for C++17 only, and every exported target says so: a
# consumer that asks for C++17, and one that sets no standard (g++ 12 defaults
# to gnu++17), build with every installed header and the components' calls.
for targets in "$libdir"/cmake/ZelImaging/ZelImaging{Core,Capture,Widgets}Targets.cmake; do
  grep -q 'INTERFACE_COMPILE_FEATURES "cxx_std_17"' "$targets" ||
    fail "$(basename "$targets") does not ask for cxx_std_17"
done
mkdir -p "$work/cxx17"
cat >"$work/cxx17/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(ZelCxx17 LANGUAGES CXX)
find_package(ZelImaging 1.0 REQUIRED COMPONENTS Core Capture Widgets)
add_executable(cxx17 cxx17.cpp)
target_link_libraries(cxx17 PRIVATE Zel::Core Zel::Capture Zel::Widgets)
CMAKE
{
  echo "// Every installed header, then the returning calls, in C++17."
  for header in $expected; do echo "#include <zel/$header>"; done
  cat <<'CPP'
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  zel::Result<ZelImage> picture = zel::ReadBmp(argv[1]);
  if (!picture) {
    std::fprintf(stderr, "%s\n", picture.error().Message().c_str());
    return 1;
  }
  const ZelImage half =
      zel::Resize(*picture, picture->Width() / 2, picture->Height() / 2, zel::Interpolation::kArea)
          .value();
  const ZelImage turned = zel::Rotate(half.View(), 90, half.Height(), half.Width()).value();
  if (const zel::Status saved = zel::WriteBmp(argv[2], turned); !saved) {
    std::fprintf(stderr, "%s\n", saved.error().Message().c_str());
    return 1;
  }
  try {
    zel::ReadBmp("/nonexistent/missing.bmp").value();
  } catch (const zel::Exception& e) {
    return e.error().code == zel::ErrorCode::kNotFound ? 0 : 1;
  }
  return 1;
}
CPP
} >"$work/cxx17/cxx17.cpp"
for standard in 17 none; do
  zel_log "Building a C++ consumer against the installed headers (standard: $standard)"
  args=()
  [ "$standard" = none ] || args=(-DCMAKE_CXX_STANDARD="$standard" -DCMAKE_CXX_EXTENSIONS=OFF)
  cmake -S "$work/cxx17" -B "$work/cxx17/build-$standard" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" "${args[@]}" >"$work/cxx17.log" ||
    { cat "$work/cxx17.log"; fail "the C++$standard consumer does not configure"; }
  cmake --build "$work/cxx17/build-$standard" -v >>"$work/cxx17.log" 2>&1 ||
    { cat "$work/cxx17.log"; fail "the consumer does not build with standard $standard"; }
  if [ "$standard" = 17 ]; then
    grep -q -- '-std=c++17' "$work/cxx17.log" || fail "the consumer was not built with -std=c++17"
  fi
  "$work/cxx17/build-$standard/cxx17" "$picture" "$work/turned.bmp" ||
    fail "the C++$standard consumer failed"
  file "$work/turned.bmp" | grep -q 'PC bitmap.* 4 x 8 x 24' ||
    fail "the C++$standard consumer wrote $(file "$work/turned.bmp")"
done

zel_log "Building the examples against the installed package with CMake"
cmake -S "$ZEL_ROOT/examples" -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" >"$work/example.log"
cmake --build "$work/example" >>"$work/example.log"
run_example "$work/example/zel-transform"
"$ZEL_ROOT/scripts/run_examples.sh" "$work/example" "$work/examples-run"

zel_log "Building the example with pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046 # pkg-config prints separate flags
c++ -std=c++20 -Wall -Wextra -Werror "$ZEL_ROOT/examples/zel_transform.cpp" \
  -o "$work/zel-transform-pc" $(pkg-config --cflags --libs zel-core)
LD_LIBRARY_PATH=$libdir run_example "$work/zel-transform-pc"

zel_log "Using the Capture and Widgets components"
mkdir -p "$work/consumer"
cat >"$work/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(ZelConsumer LANGUAGES CXX)
find_package(ZelImaging 1.0 REQUIRED COMPONENTS Capture Widgets)
foreach(target Zel::Core Zel::Capture Zel::CaptureConfig Zel::Widgets)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "${target} is missing")
  endif()
endforeach()
add_executable(consumer consumer.cpp)
target_compile_features(consumer PRIVATE cxx_std_20)
target_link_libraries(consumer PRIVATE Zel::Capture Zel::Widgets)
CMAKE
cat >"$work/consumer/consumer.cpp" <<'CPP'
// Grabs one frame of the installed test pattern and shows it on a display.
#include <QApplication>
#include <cstdio>

#include <zel/zel_display_ex.h>
#include <zel/zel_video.h>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ZelVideo video;
  video.SetConfigFile(argv[1]);
  video.Open();
  ZelImage image;
  video.PrepareImage(image);
  video.Capture(image);
  int32_t code = 0;
  video.GetLastError(code);
  if (code != 0) {
    std::fprintf(stderr, "capture failed: %s\n", video.LastErrorDetail().c_str());
    return 1;
  }
  video.Close();
  ZelDisplayEx display;
  display.ShowImage(image);
  std::printf("%d x %d\n", static_cast<int>(image.Width()), static_cast<int>(image.Height()));
  return 0;
}
CPP
cmake -S "$work/consumer" -B "$work/consumer/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >"$work/consumer.log"
cmake --build "$work/consumer/build" >>"$work/consumer.log"
size=$(QT_QPA_PLATFORM=offscreen "$work/consumer/build/consumer" \
  "$prefix/share/zelsample/video/test_pattern.ini")
[ "$size" = "640 x 480" ] || fail "the consumer grabbed '$size'"

zel_log "Using the Formats component with CMake and pkg-config"
mkdir -p "$work/formats"
cat >"$work/formats/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(ZelFormatsConsumer LANGUAGES CXX)
find_package(ZelImaging 1.0 REQUIRED COMPONENTS Formats)
add_executable(convert convert.cpp)
target_compile_features(convert PRIVATE cxx_std_20)
target_link_libraries(convert PRIVATE Zel::Formats)
CMAKE
cat >"$work/formats/convert.cpp" <<'CPP'
// Converts a picture file to the format its second name's extension names,
// and reads the result back.
#include <cstdio>

#include <zel/zel_formats.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  zel::Result<ZelImage> picture = zel::Read(argv[1]);
  if (!picture) {
    std::fprintf(stderr, "%s\n", picture.error().Message().c_str());
    return 1;
  }
  if (zel::Status written = zel::Write(argv[2], *picture); !written) {
    std::fprintf(stderr, "%s\n", written.error().Message().c_str());
    return 1;
  }
  const ZelImage again = zel::Read(argv[2]).value();
  std::printf("%d x %d\n", static_cast<int>(again.Width()), static_cast<int>(again.Height()));
  return 0;
}
CPP
cmake -S "$work/formats" -B "$work/formats/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >"$work/formats.log"
cmake --build "$work/formats/build" >>"$work/formats.log"
# shellcheck disable=SC2046 # pkg-config prints separate flags
c++ -std=c++20 -Wall -Wextra -Werror "$work/formats/convert.cpp" -o "$work/convert-pc" \
  $(pkg-config --cflags --libs zel-formats)
for tool in "$work/formats/build/convert" "$work/convert-pc"; do
  for ext in png tif jpg; do
    size=$(LD_LIBRARY_PATH=$libdir "$tool" "$picture" "$work/ramp.$ext")
    [ "$size" = "16 x 8" ] || fail "$tool made a $ext of '$size'"
  done
  if LD_LIBRARY_PATH=$libdir "$tool" "$picture" "$work/ramp.gif" 2>/dev/null; then
    fail "$tool wrote a .gif"
  fi
done
file "$work/ramp.png" | grep -q 'PNG image data, 16 x 8, 8-bit/color RGB' ||
  fail "the PNG is $(file "$work/ramp.png")"

# find_package reports components the CMake way.
mkdir -p "$work/components"
cat >"$work/components/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(ZelComponents LANGUAGES CXX)
find_package(ZelImaging COMPONENTS Core OPTIONAL_COMPONENTS Bogus)
if(NOT ZelImaging_FOUND OR NOT ZelImaging_Core_FOUND OR ZelImaging_Bogus_FOUND)
  message(FATAL_ERROR "optional components are reported wrongly")
endif()
find_package(ZelImaging REQUIRED COMPONENTS Core Bogus)
CMAKE
if cmake -S "$work/components" -B "$work/components/build" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/components.log" 2>&1; then
  fail "find_package(ZelImaging REQUIRED COMPONENTS Bogus) succeeded"
fi
grep -q 'Bogus: unknown component' "$work/components.log" ||
  fail "a missing component is not named: $(cat "$work/components.log")"

zel_log "Validating the desktop entry"
desktop-file-validate "$prefix/share/applications/zelsample.desktop"
grep -qx 'Exec=ZelSample %f' "$prefix/share/applications/zelsample.desktop"
[ -f "$prefix/share/icons/hicolor/scalable/apps/zelsample.svg" ] || fail "the icon is missing"
[ -f "$prefix/share/zelsample/video/test_pattern.ini" ] || fail "the sample .ini files are missing"
