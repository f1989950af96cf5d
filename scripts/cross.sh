#!/usr/bin/env bash
# The Qt-free part (core, .ini reader, their GoogleTest suites, the example)
# built for Windows with MinGW-w64 and tested under Wine, and built for 64-bit
# ARM Linux and tested under qemu-aarch64 at each kernel set; then the
# example's outputs on every file of the BMP suite, compared byte for byte
# between the native, the Windows and the ARM builds. test.sh runs it after
# the plain suite.
#   scripts/cross.sh [NATIVE_BUILD]   (NATIVE_BUILD: build/test by default)
set -euo pipefail
source "$(dirname "$0")/common.sh"

native_build=${1:-$ZEL_ROOT/build/test}
suite=$(realpath -m "${ZEL_BMPSUITE_DIR:-$ZEL_ROOT/../shared/bmpsuite}")
zel_install "${ZEL_CROSS_PACKAGES[@]}"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
strict=(-DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror")
timings=()
part_began=0
part_name=
begin() {
  part_name=$1
  part_began=$SECONDS
  zel_log "$1"
}
end() {
  timings+=("$(printf '%-44s %4d s' "$part_name" $((SECONDS - part_began)))")
}
ctest_run() { ctest --test-dir "$1" --output-on-failure --parallel "$ZEL_JOBS" --timeout 900; }

# cross_build NAME TOOLCHAIN: the tree's Qt-free part into build/NAME, its SDK
# installed into build/NAME/sdk and the example built against that SDK only.
cross_build() {
  local dir="$ZEL_ROOT/build/$1" toolchain="$ZEL_ROOT/cmake/$2"
  cmake -S "$ZEL_ROOT" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_CORE_ONLY=ON -DZEL_WERROR=ON -DZEL_BUILD_BENCH=OFF \
    -DZEL_BMPSUITE_DIR="$suite" "${launcher[@]}"
  cmake --build "$dir" --parallel "$ZEL_JOBS"
  rm -rf "$dir/sdk"
  cmake --install "$dir" --prefix "$dir/sdk" >/dev/null
  cmake -S "$ZEL_ROOT/examples" -B "$dir/example" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DZelImaging_DIR="$dir/sdk/lib/cmake/ZelImaging" "${strict[@]}" \
    "${launcher[@]}"
  cmake --build "$dir/example" --target zel-transform
}

# --- Windows: MinGW-w64, run under Wine with a prefix of its own in build/.
begin "Windows build (MinGW-w64) and its tests under Wine"
cross_build mingw toolchain-mingw-w64.cmake
export WINEPREFIX="$ZEL_ROOT/build/mingw/wine" WINEARCH=win64 WINEDEBUG=-all
# No display here: console programs need none, and the Mono and Gecko
# installers, which would ask, are left out.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init
  wineserver --wait
fi
# One server for the prefix for the whole run, instead of one per program.
wineserver --persistent=60 || true  # one may be running already
ctest_run "$ZEL_ROOT/build/mingw"
end

# --- 64-bit ARM: run under qemu-aarch64; ctest runs the kernel tests once at
# each kernel set the build has.
begin "ARM build (aarch64) and its tests under qemu"
cross_build aarch64 toolchain-aarch64.cmake
ctest_run "$ZEL_ROOT/build/aarch64"
end

# --- The example on every file of the suite, natively, under Wine and under
# qemu: the same exit status and the same bytes.
begin "Example outputs compared on the BMP suite"
if [ ! -d "$suite/g" ]; then
  echo "BMP suite not found at $suite" >&2
  exit 1
fi
rm -rf "$native_build/cross-sdk"
cmake --install "$native_build" --prefix "$native_build/cross-sdk" >/dev/null
cmake -S "$ZEL_ROOT/examples" -B "$native_build/cross-example" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$native_build/cross-sdk" "${strict[@]}" "${launcher[@]}" >/dev/null
cmake --build "$native_build/cross-example" --target zel-transform

out="$ZEL_ROOT/build/cross-compare"
rm -rf "$out"
mkdir -p "$out/native" "$out/wine" "$out/qemu"
operations=("zoom 2" "zoom 0.5" "shift 10 -5" "rotate 30"
  "zoom 1.5 0.75 rotate -12.5 shift 3.25 2.5")
runs="$out/runs.tsv"
for file in "$suite"/{g,q,b,x}/*.bmp; do
  folder=$(basename "$(dirname "$file")")
  for i in "${!operations[@]}"; do
    printf '%s\t%s\t%s\n' "${folder}_$(basename "$file" .bmp)_$i" "$file" "${operations[$i]}"
  done
done >"$runs"

native_tool=("$native_build/cross-example/zel-transform")
wine_tool=(wine "$ZEL_ROOT/build/mingw/example/zel-transform.exe")
qemu_tool=(qemu-aarch64 -L /usr/aarch64-linux-gnu "$ZEL_ROOT/build/aarch64/example/zel-transform")

# run_one PLATFORM IN OUT OPERATIONS...: the exit status goes to OUT.rc.
run_one() {
  local platform=$1 input=$2 output=$3 status=0
  shift 3
  local -n tool="${platform}_tool"
  if [ "$platform" = wine ]; then
    # Drive Z: is the root of the Linux file system.
    "${tool[@]}" "Z:$input" "Z:$output" "$@" >/dev/null 2>"$output.err" || status=$?
  else
    "${tool[@]}" "$input" "$output" "$@" >/dev/null 2>"$output.err" || status=$?
  fi
  echo "$status" >"$output.rc"
}

# run_all PLATFORM: every run of the list, ZEL_JOBS at a time.
run_all() {
  local platform=$1 name input ops running=0
  while IFS=$'\t' read -r name input ops; do
    # shellcheck disable=SC2086  # the operations are words
    run_one "$platform" "$input" "$out/$platform/$name.bmp" $ops &
    running=$((running + 1))
    if [ "$running" -ge "$ZEL_JOBS" ]; then
      wait -n
      running=$((running - 1))
    fi
  done <"$runs"
  wait
}

for platform in native wine qemu; do
  began=$SECONDS
  run_all "$platform"
  echo "$platform: $(wc -l <"$runs") runs in $((SECONDS - began)) s"
done

# A name outside ASCII (and outside Windows' ANSI code page): read and written
# under that name on every platform.
unicode_name="bild-žluť-日本"
run_one native "$suite/g/pal8.bmp" "$out/native/$unicode_name.bmp" zoom 2
for platform in native wine qemu; do
  run_one "$platform" "$out/native/$unicode_name.bmp" "$out/$platform/$unicode_name-rotated.bmp" \
    rotate 30
done
printf '%s\t%s\t%s\n' "$unicode_name-rotated" - - >>"$runs"

differences=0
pictures=0
retried=0
while IFS=$'\t' read -r name input ops; do
  for platform in wine qemu; do
    a="$out/native/$name.bmp"
    b="$out/$platform/$name.bmp"
    # A run that fails under emulation where the native one does not is run
    # once more (Wine was once seen failing one run of hundreds under load);
    # the first failure is shown either way.
    if ! cmp -s "$a.rc" "$b.rc" && [ "$input" != - ]; then
      retried=$((retried + 1))
      echo "retrying $name ($ops) on $platform after exit $(cat "$b.rc"): $(head -c 300 "$b.err")"
      # shellcheck disable=SC2086  # the operations are words
      run_one "$platform" "$input" "$b" $ops
    fi
    same=1
    cmp -s "$a.rc" "$b.rc" || same=0
    if [ -f "$a" ] || [ -f "$b" ]; then cmp -s "$a" "$b" || same=0; fi
    if [ "$same" -eq 0 ]; then
      differences=$((differences + 1))
      [ "$differences" -le 20 ] &&
        echo "differs: $name ($ops) native exit $(cat "$a.rc"), $platform exit $(cat "$b.rc"):" \
          "$(head -c 300 "$b.err")"
    fi
  done
  [ "$(cat "$out/native/$name.bmp.rc")" = 0 ] && pictures=$((pictures + 1))
done <"$runs"
total=$(wc -l <"$runs")
echo "$total runs on each platform, $pictures of them giving a picture;" \
  "$differences differ from the native build ($retried run again)"
wineserver --kill 2>/dev/null || true
[ "$differences" -eq 0 ] || exit 1
[ "$pictures" -gt 0 ] || exit 1
end

zel_log "Time of the cross runs"
printf '%s\n' "${timings[@]}"
