#!/usr/bin/env bash
# Checks the Debian packages of a shared build folder (configured with
# -DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_PREFIX=/usr -DZEL_BUILD_DOCS=ON):
#   scripts/check_packages.sh BUILD_DIR
# makes them with cpack, reads their control fields and contents, installs them
# all together with apt-get, builds the examples against libzel-dev alone (CMake
# and pkg-config, from a copy outside the tree) and runs them, starts the
# program, then removes the packages and checks that nothing of theirs is left.
# Installs into the system: needs root (or sudo) and runs as CI does.
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/common.sh"

build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-packages.XXXXXX")
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
installed=()
cleanup() {
  if [ ${#installed[@]} -gt 0 ]; then
    "${sudo[@]}" dpkg --purge "${installed[@]}" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "check_packages: $*" >&2; exit 1; }

grep -Eiq '^BUILD_SHARED_LIBS:[a-z]+=(on|true|yes|1)$' "$build/CMakeCache.txt" ||
  fail "$build is not a shared build (-DBUILD_SHARED_LIBS=ON)"
grep -q '^CMAKE_INSTALL_LIBDIR:PATH=lib/' "$build/CMakeCache.txt" ||
  fail "$build does not put the libraries in Debian's multiarch folder (-DCMAKE_INSTALL_PREFIX=/usr)"

zel_log "Making the Debian packages"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
version=$(dpkg-deb -f "$build"/libzel1_*.deb Version)
debs=("$build"/*.deb)
deb() { echo "$build/$1_${version}_$(dpkg --print-architecture).deb"; }
for name in zelsample libzel1 libzel-dev; do
  [ -f "$(deb "$name")" ] || fail "cpack made no $name package: ${debs[*]}"
  echo "--- $name $version"
  dpkg-deb -f "$(deb "$name")" Depends Recommends Suggests
done

# depends_on PACKAGE WORD...: each word stands in the package's Depends.
depends_on() {
  local depends word
  depends=$(dpkg-deb -f "$(deb "$1")" Depends)
  shift
  for word in "$@"; do
    [[ ", $depends," == *", $word"[\ ,]* ]] || fail "Depends '$depends' lacks $word"
  done
}
depends_on zelsample "libzel1 (= $version)" libqt6widgets6 libc6
depends_on libzel1 libgstreamer1.0-0 libqt6widgets6 libspng0 libtiff6 libturbojpeg0 \
  gstreamer1.0-plugins-base libc6
depends_on libzel-dev "libzel1 (= $version)" qt6-base-dev libspng-dev libtiff-dev libturbojpeg0-dev

# holds PACKAGE PATTERN...: some file of the package matches each extended regex.
# lacks PACKAGE PATTERN...: none does.
for name in zelsample libzel1 libzel-dev; do
  dpkg-deb -c "$(deb "$name")" | awk '{ print substr($6, 2) }' | grep -v '/$' >"$work/$name.files"
done
holds() {
  local package=$1 pattern
  shift
  for pattern in "$@"; do
    grep -Eq "$pattern" "$work/$package.files" || fail "$package holds no file like $pattern"
  done
}
lacks() {
  local package=$1 pattern
  shift
  for pattern in "$@"; do
    if grep -E "$pattern" "$work/$package.files"; then fail "$package holds the files above ($pattern)"; fi
  done
}
lib=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
holds zelsample '^/usr/bin/ZelSample$' '^/usr/share/applications/zelsample\.desktop$' \
  '^/usr/share/icons/hicolor/scalable/apps/zelsample\.svg$' \
  '^/usr/share/zelsample/video/test_pattern\.ini$'
lacks zelsample '\.so' '^/usr/include/' '\.a$'
for library in zel_core zel_formats zel_capture_config zel_capture zel_ui zel_widgets; do
  holds libzel1 "^$lib/lib$library\\.so\\.1$" "^$lib/lib$library\\.so\\.1\\.0\\.0$"
  holds libzel-dev "^$lib/lib$library\\.so$"
  dpkg-deb --fsys-tarfile "$(deb libzel1)" | tar -xO ".$lib/lib$library.so.1.0.0" >"$work/lib.so"
  soname=$(objdump -p "$work/lib.so" | awk '/SONAME/ { print $2 }')
  [ "$soname" = "lib$library.so.1" ] || fail "lib$library.so.1.0.0 has soname '$soname'"
done
lacks libzel1 '\.so$' '^/usr/include/' '^/usr/bin/' '\.a$' '/cmake/' '/pkgconfig/'
dpkg-deb --ctrl-tarfile "$(deb libzel1)" | tar -xO ./shlibs >"$work/shlibs"
grep -q "^libzel_core 1 libzel1 " "$work/shlibs" || fail "libzel1 has no shlibs entry for libzel_core"
holds libzel-dev '^/usr/include/zel/zel_image\.h$' '^/usr/include/zel/zel_display_ex\.h$' \
  '^/usr/include/zel/zel_video\.h$' "^$lib/cmake/ZelImaging/ZelImagingConfig\\.cmake$" \
  "^$lib/pkgconfig/zel-core\\.pc$" "^$lib/pkgconfig/zel-formats\\.pc$" \
  "^$lib/cmake/ZelImaging/ZelImagingFormats\\.cmake$" '^/usr/share/doc/libzel-dev/html/index\.html$'
lacks libzel-dev '\.so\.' '^/usr/bin/' '/zel_paths\.h$' '/frm_main\.h$' \
  '/html/class_?(frm|undo_history|dir_list_box)'
# The reference has a page for each installed header (Doxygen's name for
# zel_image.h is zel__image_8h.html) and for no other.
sed -n 's|^/usr/include/zel/\(.*\)\.h$|\1|p' "$work/libzel-dev.files" | sed 's/_/__/g; s/$/_8h.html/' |
  sort >"$work/header-pages"
sed -n 's|^/usr/share/doc/libzel-dev/html/\([^/]*_8h\.html\)$|\1|p' "$work/libzel-dev.files" |
  sort >"$work/reference-pages"
diff "$work/header-pages" "$work/reference-pages" >&2 ||
  fail "the reference's header pages differ from the installed headers (above)"

if command -v lintian >/dev/null; then
  zel_log "lintian's view (not a gate)"
  lintian --no-tag-display-limit "${debs[@]}" || true
fi

zel_log "Installing ${debs[*]##*/}"
for package in "${debs[@]}"; do
  installed+=("$(dpkg-deb -f "$package" Package)")
done
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends \
  -o DPkg::Lock::Timeout=600 "${debs[@]}" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get could not install the packages"; }
for name in "${installed[@]}"; do
  [ "$(dpkg-query -W -f='${Status}' "$name")" = "install ok installed" ] || fail "$name is not installed"
  dpkg -L "$name" >"$work/$name.list"
  while read -r path; do
    [ -e "$path" ] || fail "$name lists $path, which is not on disk"
  done <"$work/$name.list"
done
grep -qx "$lib/libzel_core.so.1" "$work/libzel1.list" || fail "dpkg -L libzel1 lacks libzel_core.so.1"
grep -qx /usr/bin/ZelSample "$work/zelsample.list" || fail "dpkg -L zelsample lacks ZelSample"

zel_log "Starting the installed program"
export QT_QPA_PLATFORM=offscreen
[ "$(/usr/bin/ZelSample --version)" = "ZelSample ${version%-*}" ] ||
  fail "ZelSample --version says '$(/usr/bin/ZelSample --version)'"
/usr/bin/ZelSample --help >/dev/null
# With an 8-bit gray picture named it starts without the camera dialog and
# shows it; still running after a few seconds means it came up.
suite=${ZEL_BMPSUITE_DIR:-$ZEL_ROOT/../shared/bmpsuite}
[ -f "$suite/g/pal8gs.bmp" ] || fail "$suite is not the BMP suite's folder (ZEL_BMPSUITE_DIR)"
status=0
timeout 3 /usr/bin/ZelSample "$suite/g/pal8gs.bmp" >"$work/zelsample.log" 2>&1 || status=$?
[ "$status" -eq 124 ] || { cat "$work/zelsample.log"; fail "ZelSample exited with $status at start"; }

if compgen -G "$build/python/_zel*.so" >/dev/null; then
  zel_log "Using the installed python3-zel"
  depends_on python3-zel "libzel1 (= $version)" python3-numpy
  # -I: the system's module, not one of the tree or the user's.
  (cd "$work" && /usr/bin/python3 -I - "$suite/g/pal8gs.bmp" "$work/turned.png") <<'PYTHON'
import sys

import zel

assert zel.__file__.startswith("/usr/lib/python3/dist-packages/zel/"), zel.__file__
image = zel.read(sys.argv[1])
zel.write(sys.argv[2], zel.rotate(image, 30))
assert zel.read(sys.argv[2]).shape == image.shape
PYTHON
fi

zel_log "Building the examples against the installed libzel-dev"
# A copy outside the tree, with no prefix path: what it finds is the system's.
cp -r "$ZEL_ROOT/examples" "$work/examples"
cmake -S "$work/examples" -B "$work/examples/build" -G Ninja \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" >"$work/examples.log"
grep -qx "ZelImaging_DIR:PATH=$lib/cmake/ZelImaging" "$work/examples/build/CMakeCache.txt" ||
  fail "the examples found $(grep ZelImaging_DIR "$work/examples/build/CMakeCache.txt")"
cmake --build "$work/examples/build" >>"$work/examples.log"
if grep -rlF -e "$ZEL_ROOT" -e "$build" "$work/examples/build" --include='*.ninja' \
  --include=CMakeCache.txt; then
  fail "the examples' build reaches into the source tree or the build folder"
fi
"$ZEL_ROOT/scripts/run_examples.sh" "$work/examples/build" "$work/run"
for tool in "$work/examples/build"/zel-*; do
  [ -x "$tool" ] || continue
  # /lib is /usr/lib on a merged /usr.
  [[ "$(ldd "$tool")" =~ libzel_core\.so\.1\ =\>\ (/usr)?${lib#/usr}/libzel_core\.so\.1\  ]] ||
    fail "$tool does not load the installed libzel_core: $(ldd "$tool" | grep zel)"
done

zel_log "Building examples with pkg-config"
# shellcheck disable=SC2046 # pkg-config prints separate flags
c++ -Wall -Wextra -Werror "$work/examples/zel_transform.cpp" -o "$work/zel-transform-pc" \
  $(pkg-config --cflags --libs zel-core)
"$work/zel-transform-pc" "$suite/g/pal8gs.bmp" "$work/pc.bmp" rotate 30
[[ "$(file "$work/pc.bmp")" == *"PC bitmap"* ]] || fail "the pkg-config build wrote $(file "$work/pc.bmp")"
# shellcheck disable=SC2046
c++ -Wall -Wextra -Werror "$work/examples/rotate_zoom.cpp" -o "$work/zel-rotate-zoom-pc" \
  $(pkg-config --cflags --libs zel-formats)
"$work/zel-rotate-zoom-pc" "$suite/g/pal8gs.bmp" "$work/pc.jpg" 90 0.5
[[ "$(file "$work/pc.jpg")" == *"JPEG image data"*", 63x32,"* ]] ||
  fail "the pkg-config build wrote $(file "$work/pc.jpg")"

zel_log "Removing the packages"
"${sudo[@]}" dpkg -r "${installed[@]}" >"$work/remove.log" 2>&1 ||
  { cat "$work/remove.log"; fail "dpkg -r failed"; }
removed=("${installed[@]}")
installed=()
for name in "${removed[@]}"; do
  # A package with a postrm script stays known to dpkg until it is purged; it
  # may keep no configuration file.
  status=$(dpkg-query -W -f='${Status}' "$name" 2>/dev/null || true)
  case "$status" in
    "" | *not-installed) ;;
    "deinstall ok config-files")
      [ -z "$(dpkg-query -W -f='${Conffiles}' "$name")" ] || fail "$name keeps configuration files"
      "${sudo[@]}" dpkg --purge "$name" >>"$work/remove.log" ;;
    *) fail "$name is left as '$status'" ;;
  esac
  while read -r path; do
    # A folder that other packages share stays; nothing else of theirs may.
    [ -e "$path" ] || [ -L "$path" ] || continue
    [ -d "$path" ] && dpkg -S "$path" >/dev/null 2>&1 && continue
    fail "$path of $name is left after dpkg -r"
  done <"$work/$name.list"
done
echo "check_packages: ${removed[*]} $version install, work and remove cleanly"
